#include "kvxindex/xml_element_tree.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QXmlStreamReader>

namespace {

void appendAttributes(const QXmlStreamAttributes& from, XmlElement* to) {
  to->attributes.reserve(from.size());
  for (const QXmlStreamAttribute& a : from) to->attributes.append({a.qualifiedName().toString(), a.value().toString()});
}

}  // namespace

bool parseXmlElementTree(const QByteArray& bytes, XmlElement* root) {
  QXmlStreamReader reader(bytes);
  // Open elements; a finished one moves into its parent, so nothing recurses.
  std::vector<XmlElement> open;
  bool haveRoot = false;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        if (haveRoot && open.empty()) return false;
        if (int(open.size()) >= kMaxXmlDepth) return false;
        open.emplace_back();
        open.back().tag = reader.qualifiedName().toString();
        appendAttributes(reader.attributes(), &open.back());
        break;
      }
      case QXmlStreamReader::EndElement: {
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
          open.back().children.back().attributes.append({QString(), reader.text().toString()});
        }
        break;
      default:
        break;
    }
  }
  return !reader.hasError() && haveRoot;
}

namespace {

void fromDom(const QDomElement& element, XmlElement* out, int depth) {
  out->tag = element.tagName();
  const QDomNamedNodeMap map = element.attributes();
  for (int i = 0; i < map.count(); ++i) {
    const QDomAttr a = map.item(i).toAttr();
    out->attributes.append({a.name(), a.value()});
  }
  if (depth + 1 >= kMaxXmlDepth) return;
  for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (n.isElement()) {
      out->children.emplace_back();
      fromDom(n.toElement(), &out->children.back(), depth + 1);
    } else if (n.isText() && !n.nodeValue().trimmed().isEmpty()) {
      out->children.emplace_back();
      out->children.back().attributes.append({QString(), n.nodeValue()});
    }
  }
}

}  // namespace

XmlElement xmlElementTreeFromDom(const QDomElement& element) {
  XmlElement root;
  fromDom(element, &root, 0);
  return root;
}
