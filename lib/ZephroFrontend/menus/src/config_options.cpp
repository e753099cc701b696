/*
 * Builds a settings page from a Config: one row per option with a widget that fits its type, a
 * description in the right column and, when the config requires confirmation, a footer with an
 * Apply button. A change in a widget goes through the row's on_change callback to the page, which
 * writes it to the Config under option_updates_mutex; focus and hover go through on_hover to the
 * description. In the other direction, the page's Update event takes the Config's pending updates
 * under the same mutex and refreshes the rows they name. A refreshed row is not handed the new
 * state but reads it from the Config again.
 */
#include "zephromenus/config_options.h"

#include "platform/log.h"

namespace zephroui {

using zephro::config::Config;
using zephro::config::ConfigOption;
using zephro::config::ConfigOptionType;
using zephro::config::ConfigValue;
using zephro::config::EnumOptions;
using zephro::config::NumberOptions;
using zephro::config::OptionUpdate;
using zephro::config::OptionUpdateKind;

// One mutex serves the pages of every Config. It is recursive, so code that runs inside
// set_option_value or save_config on the same thread can lock it again without a deadlock.
std::recursive_mutex& config::option_updates_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// --- Rows --------------------------------------------------------------------------------------

ConfigOptionElement::ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                                         const Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Hover), "div", false),
      option_id(std::move(option_id)), option_index(option_index), config(config), on_change(std::move(on_change)),
      on_hover(std::move(on_hover)) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_padding(12, Unit::Dp);
    set_height_auto();
    set_width(100, Unit::Percent);
    set_as_navigation_container(NavigationType::Spatial);

    const std::string name = option().name;
    // The label is created for an unnamed option too, so the derived constructors can set its
    // margin without a null check.
    name_label = get_current_context().create_element<Label>(this, name, theme::Typography::LabelMedium);
    if (name.empty())
        set_padding_top(0, Unit::Dp);
    else
        name_label->set_margin_bottom(8, Unit::Dp);
    update_hidden();
}

ConfigOption ConfigOptionElement::option() const { return config->get_option(option_index); }

// The update_value methods of all four row types read through here, so a refresh shows the
// temporary value while the config requires confirmation and the plain option value otherwise.
ConfigValue ConfigOptionElement::current_value() const {
    return config->requires_confirmation() ? config->get_temp_option_value(option_id) : config->get_option_value(option_id);
}

// A hidden row leaves the layout and is disabled along with it. Showing it again sets Flex, the
// display chosen in the constructor, so a different display mode set elsewhere would be lost here.
void ConfigOptionElement::update_hidden() {
    const bool hidden = config->is_option_hidden(option_index);
    set_display(hidden ? Display::None : Display::Flex);
    set_enabled(!hidden);
}

// Only gaining focus or hover is reported; losing either is ignored here. Focus also scrolls the
// row into view, while hover leaves the list where it is.
void ConfigOptionElement::process_event(const Event& event) {
    if (event.type == EventType::Focus && std::get<EventFocus>(event.variant).active) {
        if (on_hover)
            on_hover(option_id);
        scroll_into_view(false);
    } else if (event.type == EventType::Hover && std::get<EventHover>(event.variant).active) {
        if (on_hover)
            on_hover(option_id);
    }
}

namespace {

// When a row's widget gains the focus: the row's hover callback, and the whole row (its name
// too) scrolled into view, as the row's own focus does.
std::function<void(bool)> hover_on_focus(ConfigOptionElement* row, const ConfigHoverCallback& on_hover,
                                         const std::string& option_id) {
    // The callback and the id are captured by value, so the lambda does not depend on the caller's
    // arguments. The row is a plain pointer, which holds because the widget that keeps this lambda
    // sits inside that row.
    return [row, on_hover, option_id](bool active) {
        if (!active)
            return;
        if (on_hover)
            on_hover(option_id);
        row->scroll_into_view(false);
    };
}

} // namespace

ConfigOptionEnum::ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                                   const Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change), std::move(on_hover)) {
    ContextId context = get_current_context();
    Element* row = context.create_element<Element>(this, 0u, std::string("div"), false);
    row->set_display(Display::Flex);
    row->set_flex_direction(FlexDirection::Row);
    row->set_align_items(AlignItems::Center);
    row->set_justify_content(JustifyContent::FlexStart);
    row->set_width(100, Unit::Percent);
    row->set_gap(12, Unit::Dp);
    name_label->set_margin_bottom(4, Unit::Dp);

    // Has to be a vector by value: option() returns a temporary, and a reference into it would
    // dangle after this statement.
    const std::vector<zephro::config::EnumChoice> choices = std::get<EnumOptions>(option().variant).options;
    radio = context.create_element<Radio>(row);
    // The constructor parameters of the same names were moved into the base class and hide the
    // members, so "this->" is needed to reach the filled ones.
    radio->set_focus_callback(hover_on_focus(this, this->on_hover, this->option_id));
    // The radio reports a position, while the Config stores the choice's own value: with choices
    // valued 10, 20 and 40, index 1 is written as 20. The range check drops an index that stands
    // for no choice.
    radio->add_index_changed_callback([this, choices](uint32_t index) {
        if (index < choices.size() && this->on_change)
            this->on_change(this->option_id, ConfigValue(choices[index].value));
    });
    value_text_label = context.create_element<Label>(row, std::string(), theme::Typography::LabelXSmall);
    value_text_label->set_color_theme(theme::Color::Primary);
    // Options are added in the order of the choices, so position i means the same in the radio, in
    // choices and in is_enum_value_disabled. update_choices_disabled walks the radio's options and
    // would do nothing if it ran before this loop.
    for (const auto& choice : choices)
        radio->add_option(choice.name);
    update_value();
    update_value_text();
    update_choices_disabled();
}

// Looks up the position of the choice whose value the Config holds. With choices valued 10, 20 and
// 40, a held 20 gives index 1; a held 30, or a value that is not a uint32_t, leaves the index at
// 3, the number of choices, which matches none of them.
void ConfigOptionEnum::update_value() {
    const auto choices = std::get<EnumOptions>(option().variant).options;
    const ConfigValue value = current_value();
    const uint32_t* held = std::get_if<uint32_t>(&value);
    uint32_t index = uint32_t(choices.size());
    for (uint32_t i = 0; held && i < choices.size(); ++i)
        if (choices[i].value == *held) {
            index = i;
            break;
        }
    radio->set_index(index);
}

// update_value does not touch this text; after construction it changes only through a
// ValueDescription update.
void ConfigOptionEnum::update_value_text() { value_text_label->set_text(config->get_option_value_description(option_index)); }

// A disabled option switches off every choice; otherwise each choice follows its own flag in the
// Config.
void ConfigOptionEnum::update_choices_disabled() {
    const bool all = config->is_option_disabled(option_index);
    const auto& options = radio->get_options();
    for (uint32_t i = 0; i < options.size(); ++i)
        options[i]->set_enabled(!all && !config->is_enum_value_disabled(option_index, i));
}

ConfigOptionNumber::ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                                       const Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change), std::move(on_hover)) {
    const NumberOptions range = std::get<NumberOptions>(option().variant);
    slider = get_current_context().create_element<Slider>(this, range.percent ? SliderType::Percent : SliderType::Double);
    slider->set_width(100, Unit::Percent);
    slider->set_max_width(512, Unit::Dp);
    // The range, step and precision come from the option and are in place before update_value
    // hands the slider its first value.
    slider->set_min_value(range.min);
    slider->set_max_value(range.max);
    slider->set_step_value(range.step);
    slider->set_precision(range.precision);
    slider->add_value_changed_callback([this](double value) {
        if (this->on_change)
            this->on_change(this->option_id, ConfigValue(value));
    });
    slider->set_focus_callback(hover_on_focus(this, this->on_hover, this->option_id));
    update_value();
    update_disabled();
}

// The value must hold a double: std::get throws std::bad_variant_access for any other alternative.
// The text and toggle rows have the same precondition with std::string and bool.
void ConfigOptionNumber::update_value() { slider->set_value(std::get<double>(current_value())); }

void ConfigOptionNumber::update_disabled() { slider->set_enabled(!config->is_option_disabled(option_index)); }

ConfigOptionString::ConfigOptionString(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                                       const Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change), std::move(on_hover)) {
    name_label->set_margin_bottom(4, Unit::Dp);
    text_input = get_current_context().create_element<TextInput>(this, true);
    text_input->set_width(100, Unit::Percent);
    text_input->set_max_width(100, Unit::Percent);
    update_value();
    // Added after update_value, so filling in the initial text cannot come back as a change. The
    // toggle row keeps the same order.
    text_input->add_text_changed_callback([this](const std::string& text) {
        if (this->on_change)
            this->on_change(this->option_id, ConfigValue(text));
    });
    text_input->set_focus_callback(hover_on_focus(this, this->on_hover, this->option_id));
}

void ConfigOptionString::update_value() { text_input->set_text(std::get<std::string>(current_value())); }

void ConfigOptionString::update_disabled() { text_input->set_enabled(!config->is_option_disabled(option_index)); }

ConfigOptionBool::ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, uint64_t option_index,
                                   const Config* config, ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change), std::move(on_hover)) {
    name_label->set_margin_bottom(4, Unit::Dp);
    toggle = get_current_context().create_element<Toggle>(this, false);
    toggle->set_focus_callback(hover_on_focus(this, this->on_hover, this->option_id));
    update_value();
    toggle->add_checked_callback([this](bool checked) {
        if (this->on_change)
            this->on_change(this->option_id, ConfigValue(checked));
    });
}

void ConfigOptionBool::update_value() { toggle->set_checked(std::get<bool>(current_value())); }

void ConfigOptionBool::update_disabled() { toggle->set_enabled(!config->is_option_disabled(option_index)); }

// --- The options page ----------------------------------------------------------------------------

ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId id, Element* parent, Config* config, bool markup_descriptions)
    : ConfigPage(id, parent, kEvents), config(config), markup_descriptions(markup_descriptions) {
    set_as_navigation_container(NavigationType::Vertical);
    // The rows are built before the description label and the Apply button exist, which is why
    // on_hover and on_change check those pointers first.
    render_config_options();
    description_label = get_current_context().create_element<Element>(body->get_right(), 0u, std::string("p"), true);
    description_label->set_typography(theme::Typography::Body);
    description_label->set_line_height(28, Unit::Dp);
    description_label->set_padding(8, Unit::Dp);
    set_description("");
    if (config->requires_confirmation())
        render_confirmation_footer();
    // Starts the cycle of Update events; handle_pending_updates keeps it going.
    queue_update();
}

void ConfigPageOptionsMenu::set_description(const std::string& text) {
    if (markup_descriptions)
        description_label->set_text_unescaped(text);
    else
        description_label->set_text(text);
}

void ConfigPageOptionsMenu::render_confirmation_footer() {
    ConfigHeaderFooter* bar = show_footer();
    bar->set_as_navigation_container(NavigationType::Horizontal);
    apply_button =
        get_current_context().create_element<Button>(bar->get_right(), std::string("Apply"), ButtonStyle::Secondary, 72);
    apply_button->set_enabled(false);
    apply_button->set_as_primary_focus(true);
    // The button's state is read back from the Config after saving, so it stays enabled if
    // unapplied changes remain.
    apply_button->add_pressed_callback([this] {
        apply();
        apply_button->set_enabled(config->has_unapplied_changes());
    });
}

// Reached from the Apply button and from the Apply menu action. The lock keeps the save apart from
// other holders of the mutex, such as the write in on_change.
void ConfigPageOptionsMenu::apply() {
    std::lock_guard lock(config::option_updates_mutex());
    config->save_config();
}

void ConfigPageOptionsMenu::render_config_options() {
    Element* left = body->get_left();
    left->clear_children();
    left->set_padding(0, Unit::Dp);
    left->set_display(Display::Block);
    left->set_position(Position::Relative);
    left->set_height(100, Unit::Percent);

    Element* list = get_current_context().create_element<Element>(left, 0u, std::string("div"), false);
    list->set_display(Display::Block);
    list->set_width(100, Unit::Percent);
    list->set_min_height(100, Unit::Percent);
    list->set_max_height(100, Unit::Percent);
    list->set_padding(16, Unit::Dp);
    list->set_overflow_y(Overflow::Auto);
    list->set_as_navigation_container(NavigationType::Vertical);

    // The old pointers refer to elements inside the column that was just cleared, so they must not
    // stay in the list.
    rows.clear();
    // Both callbacks must be set before the loop below: the row constructors take them by value,
    // so assigning them later would not reach rows that already exist.
    on_hover = [this](const std::string& option_id) {
        if (!description_label)
            return;
        // Remembered so that a later Description update can tell whether it concerns the option
        // last pointed at or focused.
        hovered_option_id = option_id;
        set_description(config->get_option(option_id).description);
    };
    on_change = [this](const std::string& option_id, ConfigValue value) {
        {
            // The lock covers only the write to the Config and is released before the button is
            // updated.
            std::lock_guard lock(config::option_updates_mutex());
            config->set_option_value(option_id, value);
        }
        if (config->requires_confirmation() && apply_button)
            apply_button->set_enabled(config->has_unapplied_changes());
    };

    ContextId context = get_current_context();
    const std::size_t count = config->option_count();
    for (std::size_t i = 0; i < count; ++i) {
        const ConfigOption option = config->get_option(i);
        ConfigOptionElement* row = nullptr;
        switch (option.type) {
        case ConfigOptionType::Number:
            row = context.create_element<ConfigOptionNumber>(list, option.id, i, config, on_change, on_hover);
            break;
        case ConfigOptionType::String:
            row = context.create_element<ConfigOptionString>(list, option.id, i, config, on_change, on_hover);
            break;
        case ConfigOptionType::Bool:
            row = context.create_element<ConfigOptionBool>(list, option.id, i, config, on_change, on_hover);
            break;
        // Any type not listed above gets an enum row, whose constructor requires the option's
        // variant to hold EnumOptions.
        default: row = context.create_element<ConfigOptionEnum>(list, option.id, i, config, on_change, on_hover); break;
        }
        // The text and toggle rows do not apply their disabled state while being constructed, so
        // it has to be set here.
        row->update_disabled();
        row->update_hidden();
        rows.push_back(row);
    }
}

void ConfigPageOptionsMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction:
        if (std::get<EventMenuAction>(event.variant).action == MenuAction::Apply && config->requires_confirmation())
            apply();
        break;
    case EventType::Update:
        // Catches changes that did not come through the button, such as a save by the menu action,
        // which leaves the button alone. It is set only when its state differs.
        if (apply_button && apply_button->is_enabled() != config->has_unapplied_changes())
            apply_button->set_enabled(config->has_unapplied_changes());
        handle_pending_updates();
        break;
    case EventType::Hover:
        if (!std::get<EventHover>(event.variant).active && description_label)
            set_description("");
        break;
    default: break;
    }
}

void ConfigPageOptionsMenu::handle_pending_updates() {
    // Each Update asks for the next one, so the pending updates are polled for as long as the page
    // handles events. Without this call the page would look only once.
    queue_update();
    std::vector<OptionUpdate> updates;
    {
        std::lock_guard lock(config::option_updates_mutex());
        // Swapping empties the shared list in one short step, and the rows are then refreshed
        // without holding the lock. Updates queued meanwhile wait for the next Update.
        updates.swap(config->pending_updates);
    }
    for (const OptionUpdate& update : updates) {
        std::string option_id;
        // An index beyond the option count leaves the id empty. An update whose id matches no row
        // is logged and skipped, and the remaining ones are still handled.
        if (update.option_index < config->option_count())
            option_id = config->get_option(update.option_index).id;
        ConfigOptionElement* row = nullptr;
        for (ConfigOptionElement* candidate : rows)
            if (candidate->get_option_id() == option_id) {
                row = candidate;
                break;
            }
        if (!row) {
            platform::log::output(platform::log::Category::Menus, platform::log::Level::Warning,
                                  "Failed to update conf option: '%s'\n", option_id.c_str());
            continue;
        }
        // Null for the other row types, for which the two kinds that concern only enums are passed
        // over.
        auto* enum_row = dynamic_cast<ConfigOptionEnum*>(row);
        for (OptionUpdateKind kind : update.kinds) {
            switch (kind) {
            case OptionUpdateKind::Disabled: row->update_disabled(); break;
            case OptionUpdateKind::Hidden: row->update_hidden(); break;
            case OptionUpdateKind::ValueDescription:
                if (enum_row)
                    enum_row->update_value_text();
                break;
            case OptionUpdateKind::EnumValueDisabled:
                if (enum_row)
                    enum_row->update_choices_disabled();
                break;
            case OptionUpdateKind::Value: row->update_value(); break;
            case OptionUpdateKind::Description:
                // The description is shared by all rows, so it is replaced only when the update
                // belongs to the remembered option.
                if (description_label && hovered_option_id == option_id)
                    set_description(config->get_option(option_id).description);
                break;
            }
        }
    }
}

} // namespace zephroui
