// A fast reader for the plain UTF-8 XML that index writers produce:
// elements, attributes, text, comments and the XML declaration, with the
// five predefined entities and character references. It builds the element
// tree only for documents it has checked completely; for anything else
// (another encoding, a DOCTYPE, CDATA, processing instructions, any doubt
// about well-formedness) it gives up and the caller uses the full parser,
// which also gives the verdict on broken documents. Calling thread only.
#pragma once

#include "kvxindex/xml_element_tree.h"

#include <QByteArray>

// True when the document was read into *root; false: use the full parser.
bool parseSimpleUtf8Xml(const QByteArray& bytes, XmlElement* root);
