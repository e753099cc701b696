// Arrow-key navigation on fixtures with real layout (the same fixtures ui-probe runs), the focus
// record, the tab order and the autofocus search.
#include "ui_test_support.h"

#include "nav_fixture.h"

#include "zephroui/document.h"

#include "rml/Input.h"

namespace {

using namespace zephroui;
using nlohmann::json;

// One table row. The fixture is JSON text that holds the element tree, the starting focus and the
// keys to press; expected lists the focused id after each key, so it must have as many entries as
// "keys".
struct NavCase {
    const char* label;
    const char* fixture;
    std::vector<std::string> expected;
};

// Builds a fresh fixture for each call, so no case depends on the tree of the one before it. The
// result holds the focused names in key order, ready to compare with NavCase::expected.
std::vector<std::string> run(const char* text) {
    uiprobe::NavFixture f = uiprobe::build_nav_fixture(json::parse(text));
    return uiprobe::run_nav_fixture(f);
}

// The layouts are chosen so that a wrong rule gives a different id. In the grid case, down from x2
// (column 2) lands on y1 because the second line ends at column 1, and the next up gives x1, not
// x2: the clamped column is the one carried on. In the first spatial case s1 and s2 are equally
// far below s0, but s1 is 100 units to the side and s2 only 60, so s2 wins.
TEST(Navigation, Fixtures) {
    // A key that finds no target repeats the previous id instead of leaving a gap: in the first
    // case the fourth right stays on b2, giving "b2" twice. The two lefts then give b1 and a2, so
    // climbing back into the earlier row enters it at its last child.
    const NavCase cases[] = {
        {"along a row, then climbing to the next container, then the outermost edge",
         R"({"root": {"children": [{"id": "outer", "nav": "horizontal", "children": [
              {"id": "ga", "nav": "horizontal", "children": [{"id": "a1", "box": [0, 0, 50, 50]}, {"id": "a2", "box": [60, 0, 50, 50]}]},
              {"id": "gb", "nav": "horizontal", "children": [{"id": "b1", "box": [200, 0, 50, 50]}, {"id": "b2", "box": [260, 0, 50, 50]}]}]}]},
             "focus": "a1", "keys": ["right", "right", "right", "right", "left", "left"]})",
         {"a2", "b1", "b2", "b2", "b1", "a2"}},
        {"a wrapping row goes round",
         R"({"root": {"children": [{"id": "ga", "nav": "horizontal", "wrap": true, "children": [
              {"id": "a1", "box": [0, 0, 50, 50]}, {"id": "a2", "box": [60, 0, 50, 50]}]}]},
             "focus": "a2", "keys": ["right", "left"]})",
         {"a1", "a2"}},
        {"a wrapping column goes from its first child up to its last",
         R"({"root": {"children": [{"id": "col", "nav": "vertical", "wrap": true, "children": [
              {"id": "c1", "box": [0, 0, 50, 50]}, {"id": "c2", "box": [0, 60, 50, 50]}, {"id": "c3", "box": [0, 120, 50, 50]}]}]},
             "focus": "c1", "keys": ["up", "down"]})",
         {"c3", "c1"}},
        {"a grid keeps the column, clamps it on a short line, never wraps and is left downwards",
         R"({"root": {"children": [
              {"id": "grid", "nav": "grid-vertical", "wrap": true, "children": [
                {"id": "l1", "nav": "grid-horizontal", "children": [{"id": "x0", "box": [0, 0, 40, 40]}, {"id": "x1", "box": [50, 0, 40, 40]}, {"id": "x2", "box": [100, 0, 40, 40]}]},
                {"id": "l2", "nav": "grid-horizontal", "children": [{"id": "y0", "box": [0, 50, 40, 40]}, {"id": "y1", "box": [50, 50, 40, 40]}]}]},
              {"id": "after", "box": [0, 200, 40, 40]}]},
             "focus": "x2", "keys": ["up", "down", "up", "left", "down", "up", "down", "down"]})",
         {"x2", "y1", "x1", "x0", "y0", "x0", "y0", "after"}},
        {"entering a column sideways picks its primary child",
         R"({"root": {"children": [{"id": "outer", "nav": "horizontal", "children": [
              {"id": "left", "box": [0, 200, 50, 50]},
              {"id": "col", "nav": "vertical", "children": [{"id": "c1", "box": [100, 0, 50, 50]}, {"id": "c2", "box": [100, 100, 50, 50], "primary": true}, {"id": "c3", "box": [100, 200, 50, 50]}]}]}]},
             "focus": "left", "keys": ["right"]})",
         {"c2"}},
        {"entering a column sideways without a primary child picks the nearest",
         R"({"root": {"children": [{"id": "outer", "nav": "horizontal", "children": [
              {"id": "left", "box": [0, 200, 50, 50]},
              {"id": "col", "nav": "vertical", "children": [{"id": "c1", "box": [120, 0, 50, 50]}, {"id": "c2", "box": [110, 60, 50, 50]}, {"id": "c3", "box": [100, 200, 50, 50]}]}]}]},
             "focus": "left", "keys": ["right"]})",
         {"c3"}},
        {"entering a row along its axis lands on its first or last child",
         R"({"root": {"children": [{"id": "outer", "nav": "horizontal", "children": [
              {"id": "a", "box": [0, 0, 50, 50]},
              {"id": "row", "nav": "horizontal", "children": [{"id": "r1", "box": [100, 0, 50, 50]}, {"id": "r2", "box": [160, 0, 50, 50]}, {"id": "r3", "box": [220, 0, 50, 50]}]},
              {"id": "b", "box": [300, 0, 50, 50]}]}]},
             "focus": "a", "keys": ["right", "right", "right", "right", "left"]})",
         {"r1", "r2", "r3", "b", "r3"}},
        {"spatial: the nearest below wins, a tie goes to the smaller sideways distance",
         R"({"root": {"children": [{"id": "sp", "nav": "spatial", "children": [
              {"id": "s0", "box": [100, 0, 50, 50]}, {"id": "s1", "box": [0, 100, 50, 50]},
              {"id": "s2", "box": [160, 100, 50, 50]}, {"id": "s3", "box": [100, 300, 50, 50]}]}]},
             "focus": "s0", "keys": ["down", "down", "up", "left", "right"]})",
         {"s2", "s3", "s2", "s0", "s2"}},
        {"spatial: a full tie keeps list order",
         R"({"root": {"children": [{"id": "sp", "nav": "spatial", "children": [
              {"id": "s0", "box": [100, 0, 50, 50]}, {"id": "s1", "box": [0, 100, 50, 50]}, {"id": "s2", "box": [200, 100, 50, 50]}]}]},
             "focus": "s0", "keys": ["down"]})",
         {"s1"}},
        {"a focused element that cannot take focus is still a starting point",
         R"({"root": {"children": [{"id": "col", "nav": "vertical", "children": [
              {"id": "n", "box": [0, 0, 50, 50], "focusable": false}, {"id": "m", "box": [0, 60, 50, 50]}]}]},
             "focus": "n", "keys": ["down"]})",
         {"m"}},
        {"disabled and hidden boxes are stepped over",
         R"({"root": {"children": [{"id": "col", "nav": "vertical", "children": [
              {"id": "a", "box": [0, 0, 50, 50]}, {"id": "off", "box": [0, 60, 50, 50], "enabled": false},
              {"id": "gone", "box": [0, 120, 50, 50], "hidden": true}, {"id": "b", "box": [0, 180, 50, 50]}]}]},
             "focus": "a", "keys": ["down", "up"]})",
         {"b", "a"}},
    };
    for (const NavCase& c : cases) {
        // All cases share the single comparison below, so the label is what identifies the failing
        // one.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.fixture), c.expected);
    }
}

// Checks what press_key returns as well as where focus ends up. The fixture names no starting
// focus and no keys, so the test sets the focus itself.
TEST(Navigation, OutermostEdgeIsConsumedAndNothingFocusedIsNot) {
    uiprobe::NavFixture f = uiprobe::build_nav_fixture(json::parse(
        R"({"root": {"children": [{"id": "col", "nav": "vertical", "children": [
              {"id": "a", "box": [0, 0, 50, 50]}, {"id": "b", "box": [0, 60, 50, 50]}]}]}})"));
    {
        // Focus is cleared explicitly so that the next key starts from nothing, whatever was
        // focused before. The lock covers this direct access to the layout and is released at the
        // end of the block.
        LayoutLock lock(layout_mutex());
        uitest::layout()->GetFocusElement()->Blur();
    }
    EXPECT_FALSE(uiprobe::press_key(Rml::Input::KI_DOWN)) << "nothing focused";
    {
        uitest::Open open(f.context);
        f.elements.at("a")->focus();
    }
    // The column does not wrap and a is its first child, so up has no target. The key still counts
    // as handled and focus stays put.
    EXPECT_TRUE(uiprobe::press_key(Rml::Input::KI_UP));
    EXPECT_EQ(uiprobe::focused_name(f), "a");
    EXPECT_TRUE(uiprobe::press_key(Rml::Input::KI_LEFT)) << "across the outermost container: consumed";
    EXPECT_EQ(uiprobe::focused_name(f), "a");
    // An element is focused here, so the false result comes from the key itself and not from a
    // lack of focus.
    EXPECT_FALSE(uiprobe::press_key(Rml::Input::KI_A)) << "no navigation key";
}

// Here x sits in a plain wrapper without "nav", so col is the container that has to place it. The
// test gets x focused while col's list no longer contains it.
TEST(Navigation, AnElementMissingFromItsContainersListLeavesTheKeyUnconsumed) {
    uiprobe::NavFixture f = uiprobe::build_nav_fixture(json::parse(
        R"({"root": {"children": [{"id": "col", "nav": "vertical", "children": [
              {"id": "wrap", "children": [{"id": "x", "box": [0, 0, 50, 50]}]}, {"id": "y", "box": [0, 60, 50, 50]}]}]}})"));
    {
        uitest::Open open(f.context);
        // Asserted, not merely expected, because the remaining steps mean nothing unless x holds
        // the focus first.
        ASSERT_TRUE(f.elements.at("x")->focus());
        f.elements.at("wrap")->set_enabled(false); // the rebuild skips x's subtree
        f.elements.at("wrap")->set_enabled(true);
        // Order matters: hiding wrap would hide x along with it, so x is then made visible in its
        // own right. That leaves x showing inside a hidden branch.
        f.elements.at("wrap")->set_visibility(Visibility::Hidden);
        f.elements.at("x")->set_visibility(Visibility::Visible);
    }
    uitest::update();
    // y lies directly below and would be the target if x had a place in the list. Without one
    // there is no starting index, so the key is refused, unlike at an outer edge, where it is
    // consumed.
    EXPECT_FALSE(uiprobe::press_key(Rml::Input::KI_DOWN));
    EXPECT_EQ(uiprobe::focused_name(f), "x");
}

// Separates two notions of focus: the layout's current focus, which a key moves at once, and the
// context's record, which follows when updates are processed.
TEST(Navigation, LastFocusedChangesOnlyAtTheNextUpdatePass) {
    uiprobe::NavFixture f = uiprobe::build_nav_fixture(json::parse(
        R"({"root": {"children": [{"id": "col", "nav": "vertical", "children": [
              {"id": "a", "box": [0, 0, 50, 50]}, {"id": "b", "box": [0, 60, 50, 50]}]}]}})"));
    {
        uitest::Open open(f.context);
        f.elements.at("a")->focus();
        // Processing updates here shows that a plain focus() on a leaves the record null even
        // after a pass, so the later change to b can only come from the key press.
        f.context.process_updates();
    }
    EXPECT_EQ(f.context.get_last_focused_element(), nullptr) << "the boxes do not listen for focus";
    EXPECT_TRUE(uiprobe::press_key(Rml::Input::KI_DOWN));
    EXPECT_EQ(uiprobe::focused_name(f), "b");
    // Focus is already on b, yet the record still holds its old value until the pass below.
    EXPECT_EQ(f.context.get_last_focused_element(), nullptr);
    uitest::process(f.context);
    EXPECT_EQ(f.context.get_last_focused_element(), f.elements.at("b"));
}

// Loads small documents in which the class alone decides the tab behaviour: "t" makes an element a
// tab stop and "n" shuts out its whole subtree.
class TabOrder : public ::testing::Test {
protected:
    Rml::ElementDocument* load(const std::string& body) {
        LayoutLock lock(layout_mutex());
        Rml::ElementDocument* d = uitest::layout()->LoadDocumentFromMemory(
            "<rml><head><style>div { display: block; } .t { tab-index: auto; } .n { focus: none; }</style></head><body>" + body +
            "</body></rml>");
        // Shown without taking focus, so that loading a document does not itself move the focus.
        d->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
        // Styles are computed during the update, and the searches depend on tab-index and focus,
        // so this must run before the document is handed to a test.
        uitest::layout()->Update();
        return d;
    }
};

TEST_F(TabOrder, ForwardBackwardWrapAndNone) {
    // Neither div is a tab stop, so the search has to end with null instead of circling, both from
    // the document and from an element inside it.
    Rml::ElementDocument* none = load("<div id='p'/><div id='q'/>");
    EXPECT_EQ(next_in_tab_order(none, true), nullptr);
    EXPECT_EQ(next_in_tab_order(none->GetElementById("q"), false), nullptr);

    // The stops in document order are a, b, c. One is nested in a plain div to show that the
    // search descends, and "skipped" would come between b and c if its parent did not block it.
    Rml::ElementDocument* d = load("<div class='t' id='a'/><div id='box'><div class='t' id='b'/></div>"
                                   "<div class='n'><div class='t' id='skipped'/></div><div class='t' id='c'/>");
    // Turns a null result into the text "null", so a missing stop shows as a failed comparison
    // instead of a crash.
    auto id = [](Rml::Element* e) { return e ? e->GetId() : std::string("null"); };
    EXPECT_EQ(id(next_in_tab_order(d, true)), "a");
    EXPECT_EQ(id(next_in_tab_order(d->GetElementById("a"), true)), "b");
    EXPECT_EQ(id(next_in_tab_order(d->GetElementById("b"), true)), "c") << "a focus: none subtree is skipped";
    EXPECT_EQ(id(next_in_tab_order(d->GetElementById("c"), true)), "a") << "wraps to the first tab stop";
    // Backwards from the first stop wraps to the last; the next step back from c must also pass
    // over the blocked subtree to reach b.
    EXPECT_EQ(id(next_in_tab_order(d->GetElementById("a"), false)), "c");
    EXPECT_EQ(id(next_in_tab_order(d->GetElementById("c"), false)), "b");
    // The search is confined to box, so it gives b although a comes earlier in the document.
    EXPECT_EQ(id(first_tab_stop_in(d->GetElementById("box"), true)), "b");
}

TEST_F(TabOrder, AutofocusSearch) {
    // The marked element is deliberately the second stop, so returning the first stop would fail.
    Rml::ElementDocument* d = load("<div class='t' id='a'/><div class='t' id='b' autofocus=''/><div class='t' id='c'/>");
    EXPECT_EQ(find_autofocus_element(d), d->GetElementById("b"));
    // Without an autofocus attribute the result falls back to the first tab stop, passing over the
    // leading div, which is not one.
    Rml::ElementDocument* plain = load("<div/><div class='t' id='first'/><div class='t' id='second'/>");
    EXPECT_EQ(find_autofocus_element(plain), plain->GetElementById("first"));
    // With neither a marked element nor a tab stop the result is null, so callers must allow for
    // that.
    Rml::ElementDocument* empty = load("<div/>");
    EXPECT_EQ(find_autofocus_element(empty), nullptr);
}

} // namespace
