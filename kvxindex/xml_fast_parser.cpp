/*
 * Reads a document in one forward pass over the bytes, building elements on an explicit stack
 * instead of by recursion. parse takes the optional byte order mark and declaration, then
 * dispatches on '<' to comments, end tags and start tags, and on other bytes to text. Helpers
 * return true with p_ just past what they read; false ends the parse, except for the optional
 * parts of the declaration. Attribute values and text are decoded into the shared buffer scratch_,
 * then copied into the element. The caller's tree is replaced only after the last byte has been
 * checked.
 */
#include "kvxindex/xml_fast_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
// Leaves out control characters below 0x20 other than tab, LF and CR, the surrogates D800 to DFFF,
// and FFFE and FFFF. decode and reference both rely on it.
bool isXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

class FastParser {
 public:
  FastParser(const char* data, size_t size) : p_(data), end_(data + size) {}

  bool parse(XmlElement* root) {
    if (left() >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    if (startsWith("<?xml") && !declaration()) return false;
    if (!misc()) return false;
    if (p_ == end_ || *p_ != '<') return false;
    std::vector<XmlElement> open;
    for (;;) {
      if (p_ == end_) return false;
      if (*p_ == '<') {
        if (startsWith("<!--")) {
          if (!comment()) return false;
        } else if (startsWith("</")) {
          if (open.empty() || !endTag(open.back().tag)) return false;
          // Moved out before the pop, then handed to its parent, the new top. After a finished
          // root only comments and white space may follow, so a second root leaves p_ short of
          // end_ and fails.
          XmlElement done = std::move(open.back());
          open.pop_back();
          if (open.empty()) {
            *root = std::move(done);
            return misc() && p_ == end_;
          }
          open.back().children.push_back(std::move(done));
        } else if (left() >= 2 && (p_[1] == '!' || p_[1] == '?')) {
          return false;  // CDATA, DOCTYPE, processing instructions: the full parser
        } else {
          if (int(open.size()) >= kMaxXmlDepth) return false;
          open.emplace_back();
          bool empty = false;
          if (!startTag(&open.back(), &empty)) return false;
          if (empty) {
            XmlElement done = std::move(open.back());
            open.pop_back();
            if (open.empty()) {
              *root = std::move(done);
              return misc() && p_ == end_;
            }
            open.back().children.push_back(std::move(done));
          }
        }
      } else {
        if (open.empty() || !text(&open.back())) return false;
      }
    }
  }

 private:
  size_t left() const { return size_t(end_ - p_); }
  bool startsWith(const char* s) const {
    const size_t n = std::strlen(s);
    return left() >= n && std::memcmp(p_, s, n) == 0;
  }
  void skipSpace() {
    while (p_ < end_ && isSpace(static_cast<unsigned char>(*p_))) ++p_;
  }

  // White space and comments between the parts of the document.
  bool misc() {
    for (;;) {
      skipSpace();
      if (!startsWith("<!--")) return true;
      if (!comment()) return false;
    }
  }

  bool comment() {
    p_ += 4;
    for (;;) {
      if (left() < 2) return false;
      // Two dashes may only be the start of the closing mark, so a comment ending in three dashes
      // is refused too.
      if (p_[0] == '-' && p_[1] == '-') {
        if (left() >= 3 && p_[2] == '>') {
          p_ += 3;
          return true;
        }
        return false;
      }
      uint32_t c;
      // Comment text is thrown away but still decoded, so bad UTF-8 or a control character inside
      // it is caught.
      if (!decode(&c)) return false;
    }
  }

  // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes|no"]?>, read
  // by its grammar; only UTF-8 is read here.
  bool declaration() {
    p_ += 5;
    std::string value;
    if (!pseudoAttribute("version", &value)) return false;
    if (value != "1.0") return false;  // other versions: the full parser decides
    const char* mark = p_;
    if (pseudoAttribute("encoding", &value)) {
      for (char& ch : value) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      if (value != "UTF-8" && value != "UTF8") return false;
      mark = p_;
    } else {
      // A failed try may have moved p_ past blanks or into a name; going back lets standalone, or
      // the closing mark, be tried from the same place. A malformed encoding is thus still there
      // to fail the final check.
      p_ = mark;
    }
    if (pseudoAttribute("standalone", &value)) {
      if (value != "yes" && value != "no") return false;
    } else {
      p_ = mark;
    }
    skipSpace();
    if (!startsWith("?>")) return false;
    p_ += 2;
    return true;
  }

  // S? = S? and the opening quote of a value.
  bool equalsAndQuote(char* quote) {
    skipSpace();
    if (p_ == end_ || *p_ != '=') return false;
    ++p_;
    skipSpace();
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    *quote = *p_++;
    return true;
  }

  // S name S? = S? "value" (or 'value'); the value holds only name characters.
  bool pseudoAttribute(const char* name, std::string* value) {
    const char* before = p_;
    skipSpace();
    if (p_ == before || !startsWith(name)) return false;
    p_ += std::strlen(name);
    char quote;
    if (!equalsAndQuote(&quote)) return false;
    value->clear();
    while (p_ < end_ && *p_ != quote) {
      if (!isNameChar(static_cast<unsigned char>(*p_))) return false;
      value->push_back(*p_++);
    }
    if (p_ == end_) return false;
    ++p_;
    return true;
  }

  // One character of UTF-8, checked strictly.
  bool decode(uint32_t* out) {
    // Reads *p_ at once, so callers make sure that p_ < end_.
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c < 0x80) {
      ++p_;
      *out = c;
      return isXmlChar(c);
    }
    int n;
    uint32_t v, min;
    // The lead byte gives the number n of further bytes, its own payload bits and the least value
    // that needs this length. C3 A9 starts with v = 3, then 3 * 64 + 0x29 gives 0xE9.
    if ((c & 0xE0) == 0xC0) {
      n = 1, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, v = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (left() < size_t(n) + 1) return false;
    for (int i = 1; i <= n; ++i) {
      const unsigned char d = static_cast<unsigned char>(p_[i]);
      if ((d & 0xC0) != 0x80) return false;
      v = (v << 6) | (d & 0x3F);
    }
    // C0 AF decodes to 0x2F, below min = 0x80, and is refused as overlong; isXmlChar stops encoded
    // surrogates and values above 0x10FFFF.
    if (v < min || !isXmlChar(v)) return false;
    p_ += n + 1;
    *out = v;
    return true;
  }

  void append(uint32_t c) {
    if (c < 0x10000) {
      scratch_.push_back(char16_t(c));
    } else {
      // 0x1D11E becomes 0xD11E, whose upper ten bits 0x34 and lower ten bits 0x11E give the pair
      // D834 DD1E.
      c -= 0x10000;
      scratch_.push_back(char16_t(0xD800 + (c >> 10)));
      scratch_.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
  }

  // An entity or character reference after '&'.
  bool reference() {
    ++p_;
    // Looks only 12 bytes ahead, semicolon included, so a stray ampersand does not scan the whole
    // document. A longer reference, say one padded with zeros, is left to the full parser.
    const char* semi = static_cast<const char*>(std::memchr(p_, ';', std::min<size_t>(left(), 12)));
    if (!semi) return false;
    const std::string_view name(p_, size_t(semi - p_));
    uint32_t c = 0;
    if (name == "lt") c = '<';
    else if (name == "gt") c = '>';
    else if (name == "amp") c = '&';
    else if (name == "quot") c = '"';
    else if (name == "apos") c = '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      for (char d : digits) {
        int v;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        else return false;
        c = c * (hex ? 16 : 10) + uint32_t(v);
        // Tested after each digit, so c cannot overflow: at most 0x10FFFF * 16 + 15 is computed,
        // which fits 32 bits. For x42 the steps are 4, then 4 * 16 + 2 = 66.
        if (c > 0x10FFFF) return false;
      }
      if (!isXmlChar(c)) return false;
    } else {
      return false;
    }
    // Goes straight into scratch_, past the white space rules of the callers: a newline written as
    // a reference stays a newline in an attribute value.
    append(c);
    p_ = semi + 1;
    return true;
  }

  bool name(std::string_view* out) {
    const char* start = p_;
    if (p_ == end_ || !isNameStart(static_cast<unsigned char>(*p_))) return false;
    while (p_ < end_ && isNameChar(static_cast<unsigned char>(*p_))) ++p_;
    // Names with other characters, prefixes and namespace declarations go to
    // the full parser.
    if (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80) return false;
    *out = std::string_view(start, size_t(p_ - start));
    // The view points into the input bytes. Any name beginning with xmlns is declined, even a
    // longer one such as xmlnsx.
    return out->find(':') == std::string_view::npos && out->compare(0, 5, "xmlns") != 0;
  }

  QString intern(std::string_view n) {
    for (const auto& known : names_)
      if (known.first == n) return known.second;
    names_.emplace_back(std::string(n), QString::fromLatin1(n.data(), int(n.size())));
    return names_.back().second;
  }

  bool startTag(XmlElement* e, bool* empty) {
    ++p_;
    std::string_view tag;
    if (!name(&tag)) return false;
    e->tag = intern(tag);
    // One buffer for all values of the tag: x="1" y="23" leaves 123 in scratch_, with slots (0, 1)
    // and (1, 2) as offset and length.
    scratch_.clear();
    std::vector<std::string_view> seen;
    for (;;) {
      const char* before = p_;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == '>') {
        ++p_;
        break;
      }
      if (*p_ == '/') {
        if (left() < 2 || p_[1] != '>') return false;
        p_ += 2;
        *empty = true;
        break;
      }
      if (p_ == before) return false;  // attributes are separated by white space
      std::string_view attribute;
      if (!name(&attribute)) return false;
      for (std::string_view s : seen)
        if (s == attribute) return false;
      seen.push_back(attribute);
      char quote;
      if (!equalsAndQuote(&quote)) return false;
      const size_t offset = scratch_.size();
      for (;;) {
        if (p_ == end_) return false;
        const char c = *p_;
        if (c == quote) {
          ++p_;
          break;
        }
        if (c == '<') return false;
        if (c == '&') {
          if (!reference()) return false;
        } else if (c == '\r') {
          // Line ends and tabs become blanks in attribute values.
          ++p_;
          if (p_ < end_ && *p_ == '\n') ++p_;
          scratch_.push_back(u' ');
        } else if (c == '\n' || c == '\t') {
          ++p_;
          scratch_.push_back(u' ');
        } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) {
          ++p_;
          scratch_.push_back(char16_t(c));
        } else {
          uint32_t u;
          if (!decode(&u)) return false;
          append(u);
        }
      }
      attributeSlots_.push_back({intern(attribute), int(offset), int(scratch_.size() - offset)});
    }
    e->values = QString(reinterpret_cast<const QChar*>(scratch_.data()), int(scratch_.size()));
    e->attributes.assign(attributeSlots_.begin(), attributeSlots_.end());
    attributeSlots_.clear();
    return true;
  }

  bool endTag(const QString& tag) {
    p_ += 2;
    std::string_view n;
    if (!name(&n) || QLatin1String(n.data(), int(n.size())) != tag) return false;
    skipSpace();
    if (p_ == end_ || *p_ != '>') return false;
    ++p_;
    return true;
  }

  // Character data up to the next '<'; white space only is dropped.
  bool text(XmlElement* parent) {
    scratch_.clear();
    bool blank = true;
    while (p_ < end_ && *p_ != '<') {
      const char c = *p_;
      if (c == '&') {
        if (!reference()) return false;
        // A reference makes the run count as text even if it stands for a blank.
        blank = false;
      } else if (c == '\r') {
        ++p_;
        if (p_ < end_ && *p_ == '\n') ++p_;
        scratch_.push_back(u'\n');
      } else if (c == '>' && scratch_.size() >= 2 && scratch_[scratch_.size() - 1] == u']' &&
                 scratch_[scratch_.size() - 2] == u']') {
        // The closing mark of CDATA is not allowed in text. The test sees decoded characters, so
        // brackets written as references trigger it too; the full parser then settles those.
        return false;
      } else {
        uint32_t u;
        if (!decode(&u)) return false;
        if (!isSpace(static_cast<unsigned char>(c))) blank = false;
        append(u);
      }
    }
    if (!blank) {
      parent->children.emplace_back();
      XmlElement& t = parent->children.back();
      t.values = QString(reinterpret_cast<const QChar*>(scratch_.data()), int(scratch_.size()));
      t.attributes.push_back({QString(), 0, t.values.size()});
    }
    return true;
  }

  const char* p_;
  const char* end_;
  // Shared by startTag and text, which each clear it first; the content must be copied out before
  // the next of them runs.
  std::u16string scratch_;
  std::vector<XmlElement::Attribute> attributeSlots_;
  std::vector<std::pair<std::string, QString>> names_;
};

}  // namespace

bool parseSimpleUtf8Xml(const QByteArray& bytes, XmlElement* root) {
  FastParser parser(bytes.constData(), size_t(bytes.size()));
  // A local tree keeps *root unchanged on failure, ready for the full parser.
  XmlElement tree;
  if (!parser.parse(&tree)) return false;
  *root = std::move(tree);
  return true;
}
