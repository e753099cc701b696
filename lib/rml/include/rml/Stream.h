// Byte streams that style sheets and documents are read from.
#pragma once

#include "rml/Types.h"

namespace Rml {

class Stream {
public:
	virtual ~Stream() = default;
	// Reads up to `bytes` into `buffer`; returns the number read.
	virtual std::size_t Read(void* buffer, std::size_t bytes) = 0;
	virtual bool IsEOS() const = 0;
	const String& GetSourceURL() const { return url_; }
	void SetSourceURL(const String& url) { url_ = url; }
	// Reads everything that is left.
	String ReadAll();

private:
	String url_;
};

class StreamMemory : public Stream {
public:
	StreamMemory() = default;
	StreamMemory(const byte* data, std::size_t size) : data_(reinterpret_cast<const char*>(data), size) {}
	explicit StreamMemory(String data) : data_(std::move(data)) {}
	std::size_t Read(void* buffer, std::size_t bytes) override;
	bool IsEOS() const override { return pos_ >= data_.size(); }
	void Write(const void* data, std::size_t bytes) { data_.append(static_cast<const char*>(data), bytes); }

private:
	String data_;
	std::size_t pos_ = 0;
};

} // namespace Rml
