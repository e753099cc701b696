// A document: the root element of one screen, with its style sheets. Owned by its context.
#pragma once

#include "rml/Element.h"

namespace Rml {

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };

// The parsed header of a document: its source (a folder or file URL that relative URLs resolve
// against), inline style texts and linked style-sheet paths.
struct DocumentHeader {
	String source;
	StringList rcss_inline;
	StringList rcss_external;
};

class ElementDocument : public Element {
public:
	explicit ElementDocument(const String& tag = "body");
	~ElementDocument() override;

	// Creates an element through the registered instancers; not yet attached anywhere.
	ElementPtr CreateElement(const String& tag);
	ElementPtr CreateTextNode(const String& text);

	// Shows the document. FocusFlag::Auto focuses the first element with `autofocus`, else the document.
	void Show(ModalFlag modal_flag = ModalFlag::None, FocusFlag focus_flag = FocusFlag::Auto);
	void Hide();
	void Close();
	void PullToFront();
	void PushToBack();
	bool IsModal() const { return modal_; }
	bool IsShown() const { return shown_; }

	void ProcessHeader(const DocumentHeader* header);
	const String& GetSourceURL() const { return source_url_; }
	void SetSourceURL(const String& url) { source_url_ = url; }
	const String& GetTitle() const { return title_; }
	void SetTitle(const String& title) { title_ = title; }

	const std::shared_ptr<StyleSheetContainer>& GetStyleSheetContainer() const { return style_sheet_; }
	void SetStyleSheetContainer(std::shared_ptr<StyleSheetContainer> sheet);
	// Re-applies style and layout at the next update.
	void UpdateDocument();

	// Focus order navigation: the next (or previous) element in Tab order after `current`.
	Element* FindNextTabElement(Element* current, bool forward);

private:
	friend class Context;
	String source_url_;
	String title_;
	std::shared_ptr<StyleSheetContainer> style_sheet_;
	bool modal_ = false;
	bool shown_ = false;
	bool updating_ = false;
};

} // namespace Rml
