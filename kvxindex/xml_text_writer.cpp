/*
 * Builds an indented UTF-8 XML document in one string. startElement leaves its tag open so that
 * attributes can follow; the next startElement or endElement decides whether it closes with a
 * plain mark or as an empty element. Attributes must therefore be written straight after their own
 * startElement. finish closes what is still open.
 */
#include "kvxindex/xml_text_writer.h"

namespace {

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    // 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// An attribute value: markup characters and white space escaped, so the
// reader gets back exactly this text; characters XML cannot carry at all
// (other control characters, lone surrogates) are left out.
void appendEscaped(std::string& out, const QString& value) {
  const ushort* s = value.utf16();
  const int n = value.size();
  for (int i = 0; i < n; ++i) {
    uint32_t c = s[i];
    switch (c) {
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '&': out += "&amp;"; continue;
      case '"': out += "&quot;"; continue;
      // Written raw, a newline, CR or tab would come back from the reader as a blank.
      case '\n': out += "&#10;"; continue;
      case '\r': out += "&#13;"; continue;
      case '\t': out += "&#9;"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) continue;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
        // D834 DD1E gives 0x10000 + 0x34 * 0x400 + 0x11E = 0x1D11E.
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        continue;
      }
    } else if (c >= 0xDC00 && c < 0xE000) {
      continue;
    }
    appendUtf8(out, c);
  }
}

}  // namespace

XmlTextWriter::XmlTextWriter() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; }

void XmlTextWriter::newLine() {
  out_.push_back('\n');
  out_.append(2 * open_.size(), ' ');
}

void XmlTextWriter::closeStartTag() {
  if (startTagOpen_) out_.push_back('>');
  startTagOpen_ = false;
}

void XmlTextWriter::startElement(const char* tag) {
  closeStartTag();
  newLine();
  out_.push_back('<');
  out_ += tag;
  // Only the pointer is kept, so the tag's characters must live until endElement. Pushed after
  // newLine, which indents by the number of enclosing elements.
  open_.push_back(tag);
  startTagOpen_ = true;
}

void XmlTextWriter::attribute(const char* name, const QString& value) {
  out_.push_back(' ');
  out_ += name;
  out_ += "=\"";
  appendEscaped(out_, value);
  out_.push_back('"');
}

void XmlTextWriter::asciiAttribute(const char* name, const std::string& value) {
  out_.push_back(' ');
  out_ += name;
  out_ += "=\"";
  // Copied without escaping, so the value must hold no markup characters or quotes.
  out_ += value;
  out_.push_back('"');
}

void XmlTextWriter::endElement() {
  // Needs an open element; popping first gives the end tag the indent of its start tag.
  const char* tag = open_.back();
  open_.pop_back();
  if (startTagOpen_) {
    out_ += "/>";
    startTagOpen_ = false;
  } else {
    newLine();
    out_ += "</";
    out_ += tag;
    out_.push_back('>');
  }
}

const std::string& XmlTextWriter::finish() {
  while (!open_.empty()) endElement();
  // Added on each call, so finish is called once, at the end; the returned reference lives as long
  // as the writer.
  out_.push_back('\n');
  return out_;
}
