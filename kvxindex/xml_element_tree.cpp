/*
 * Turns XML bytes or a DOM element into an XmlElement tree. Bytes go to the fast parser first and,
 * when it declines, are read again from the start by QXmlStreamReader, whose verdict is then
 * final. The stream route keeps a stack of open elements, while the DOM route recurses through the
 * nodes; both drop text that is only white space.
 */
#include "kvxindex/xml_element_tree.h"

#include "kvxindex/xml_fast_parser.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QXmlStreamReader>

namespace {

// One shared string per distinct tag or attribute name.
class NameTable {
 public:
  // The scan's cost grows with the number of distinct names. A repeated name comes back as a
  // shared copy of the stored QString, without new character storage.
  QString intern(const QStringRef& name) {
    for (const QString& known : names_)
      if (known == name) return known;
    names_.push_back(name.toString());
    return names_.back();
  }

 private:
  std::vector<QString> names_;
};

}  // namespace

bool parseXmlElementTree(const QByteArray& bytes, XmlElement* root) {
  return parseSimpleUtf8Xml(bytes, root) || parseXmlElementTreeWithStreamReader(bytes, root);
}

bool parseXmlElementTreeWithStreamReader(const QByteArray& bytes, XmlElement* root) {
  QXmlStreamReader reader(bytes);
  // Names are taken as written, prefixes and xmlns attributes included, as a
  // DOM document read without namespace processing has them.
  reader.setNamespaceProcessing(false);
  NameTable names;
  // Open elements; a finished one moves into its parent, so nothing recurses.
  std::vector<XmlElement> open;
  bool haveRoot = false;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        if (haveRoot && open.empty()) return false;
        // With 256 elements already open the next one is refused, so the deepest accepted level is
        // 256.
        if (int(open.size()) >= kMaxXmlDepth) return false;
        open.emplace_back();
        XmlElement& e = open.back();
        e.tag = names.intern(reader.qualifiedName());
        const QXmlStreamAttributes attributes = reader.attributes();
        e.attributes.reserve(size_t(attributes.size()));
        for (const QXmlStreamAttribute& a : attributes) e.append(names.intern(a.qualifiedName()), a.value());
        break;
      }
      case QXmlStreamReader::EndElement: {
        // Taken out of the stack before the pop destroys its slot; the new top is then the parent.
        XmlElement done = std::move(open.back());
        open.pop_back();
        if (open.empty()) {
          *root = std::move(done);
          haveRoot = true;
        } else {
          open.back().children.push_back(std::move(done));
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (!reader.isWhitespace() && !open.empty()) {
          open.back().children.emplace_back();
          open.back().children.back().append(QString(), reader.text());
        }
        break;
      default:
        break;
    }
  }
  // Content after the root can still fail here, when *root has already been written, so callers
  // use it only after true.
  return !reader.hasError() && haveRoot;
}

namespace {

void fromDom(const QDomElement& element, XmlElement* out, int depth) {
  out->tag = element.tagName();
  const QDomNamedNodeMap map = element.attributes();
  for (int i = 0; i < map.count(); ++i) {
    const QDomAttr a = map.item(i).toAttr();
    // Named because QStringRef points at a QString; append copies the characters.
    const QString value = a.value();
    out->append(a.name(), QStringRef(&value));
  }
  // The 256th level keeps its tag and attributes but takes no children, which bounds the recursion
  // without failing.
  if (depth + 1 >= kMaxXmlDepth) return;
  for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (n.isElement()) {
      out->children.emplace_back();
      fromDom(n.toElement(), &out->children.back(), depth + 1);
    } else if (n.isText() && !n.nodeValue().trimmed().isEmpty()) {
      out->children.emplace_back();
      const QString text = n.nodeValue();
      out->children.back().append(QString(), QStringRef(&text));
    }
  }
}

}  // namespace

XmlElement xmlElementTreeFromDom(const QDomElement& element) {
  XmlElement root;
  fromDom(element, &root, 0);
  return root;
}
