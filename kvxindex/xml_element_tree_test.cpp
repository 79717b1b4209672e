/*
 * Checks that the ways into the element tree agree: the fast parser, QXmlStreamReader and a DOM
 * document. Trees are compared through dump, a text form that joins neighbouring text nodes, since
 * readers may split the same text differently. A table of small documents fixes the expected
 * verdicts, and two further tests cut a document short at each length or replace its bytes one at
 * a time.
 */
#include "kvxindex/xml_element_tree.h"

#include "kvxindex/xml_fast_parser.h"

#include <gtest/gtest.h>

#include <QDomDocument>

namespace {

// The tree as one text, adjacent text nodes joined, for comparisons.
QString dump(const XmlElement& e) {
  QString out = "<" + e.tag;
  for (const XmlElement::Attribute& a : e.attributes)
    out += " " + a.name + "=[" + QStringRef(&e.values, a.offset, a.length).toString() + "]";
  out += ">";
  QString text;
  for (const XmlElement& c : e.children) {
    // Text is held back until an element or the end follows: nodes 'one' and 'two' in a row print
    // as {onetwo}, just as a single node would.
    if (c.isText()) {
      text += c.values;
      continue;
    }
    if (!text.isEmpty()) out += "{" + text + "}";
    text.clear();
    out += dump(c);
  }
  if (!text.isEmpty()) out += "{" + text + "}";
  return out + "</>";
}

struct Case {
  const char* name;
  QByteArray document;
  // The verdict expected from the stream reader and from parseXmlElementTree alike.
  bool wellFormed;
  bool fast;  // the fast path reads it itself
};

// Rows marked true, false are well formed but left to the stream reader, such as CDATA or a
// prefixed name. Rows marked false, false must be refused by both readers. No row has false, true:
// the fast parser may decline a good document but must not accept a bad one.
const Case kCases[] = {
    {"declaration and nesting", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\">\n  <b y='2'/>\n</a>\n", true, true},
    {"no declaration", "<a/>", true, true},
    {"byte order mark", "\xEF\xBB\xBF<a/>", true, true},
    {"entities and references", "<a v=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#10;\">x &amp; y</a>", true, true},
    {"line ends and tabs in values", "<a v=\"1\r\n2\n3\t4\r5\"/>", true, true},
    {"multibyte characters", "<a v=\"caf\xC3\xA9 \xF0\x9D\x84\x9E\">\xE2\x82\xAC</a>", true, true},
    {"comments", "<!-- head --><a><!-- in --><b/></a><!-- tail -->", true, true},
    {"text around elements", "<a>one<b/>two &#x263A;</a>", true, true},
    {"white space in tags", "<a  x = \"1\"\ny='2' ></a >", true, true},
    {"cdata", "<a><![CDATA[<raw>]]></a>", true, false},
    {"doctype", "<!DOCTYPE a><a/>", true, false},
    {"processing instruction", "<a><?pi data?></a>", true, false},
    {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"caf\xE9\"/>", true, false},
    {"mismatched end", "<a><b></a></b>", false, false},
    {"unclosed", "<a><b/>", false, false},
    {"two roots", "<a/><b/>", false, false},
    {"text after root", "<a/>x", false, false},
    {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", false, false},
    {"unquoted value", "<a x=1/>", false, false},
    {"lt in value", "<a x=\"<\"/>", false, false},
    {"unknown entity", "<a>&nbsp;</a>", false, false},
    {"bad character reference", "<a>&#0;</a>", false, false},
    {"invalid utf-8", "<a v=\"\xC3\x28\"/>", false, false},
    {"overlong utf-8", "<a v=\"\xC0\xAF\"/>", false, false},
    {"control character", "<a v=\"\x01\"/>", false, false},
    {"attributes run together", "<a x=\"1\"y=\"2\"/>", false, false},
    {"double dash in comment", "<a><!-- a -- b --></a>", false, false},
    {"cdata end in text", "<a>]]></a>", false, false},
    {"empty", "", false, false},
    {"digit first name", "<1a/>", false, false},
    {"namespace declaration", "<a xmlns=\"urn:x\" xmlns:p=\"urn:p\" p:v=\"1\"><p:b/></a>", true, false},
    {"undeclared prefix", "<p:a q:x=\"1\"/>", true, false},
};

TEST(XmlElementTree, FastPathAgreesWithTheStreamReader) {
  for (const Case& c : kCases) {
    XmlElement viaQt, viaFast, viaAny;
    const bool qt = parseXmlElementTreeWithStreamReader(c.document, &viaQt);
    EXPECT_EQ(qt, c.wellFormed) << c.name;
    EXPECT_EQ(parseSimpleUtf8Xml(c.document, &viaFast), c.fast) << c.name;
    EXPECT_EQ(parseXmlElementTree(c.document, &viaAny), c.wellFormed) << c.name;
    if (qt) {
      EXPECT_EQ(dump(viaAny).toStdString(), dump(viaQt).toStdString()) << c.name;
    }
    if (c.fast) {
      EXPECT_EQ(dump(viaFast).toStdString(), dump(viaQt).toStdString()) << c.name;
    }
  }
}

TEST(XmlElementTree, ValuesAreNormalisedAsXmlSays) {
  XmlElement root;
  // The CR LF pair becomes one blank and the tab another, while the newline written as a character
  // reference is kept.
  ASSERT_TRUE(parseXmlElementTree("<a v=\"1\r\n2\t3\" e=\"&#10;\" u=\"\xC3\xA9\"/>", &root));
  EXPECT_EQ(root.value(QLatin1String("v")), "1 2 3");
  EXPECT_EQ(root.value(QLatin1String("e")), "\n");
  EXPECT_EQ(root.value(QLatin1String("u")), QString::fromUtf8("\xC3\xA9"));
  EXPECT_TRUE(root.has(QLatin1String("e")));
  EXPECT_FALSE(root.has(QLatin1String("missing")));
  // A missing attribute and an empty one compare equal here, since a null QString equals an empty
  // one; has tells them apart.
  EXPECT_EQ(root.value(QLatin1String("missing")), QString());
}

TEST(XmlElementTree, DomDocumentsGiveTheSameTree) {
  const QByteArray text = "<a x=\"1\"><b y=\"&amp;\">t</b><c/></a>";
  QDomDocument document;
  ASSERT_TRUE(document.setContent(text));
  XmlElement fromText;
  ASSERT_TRUE(parseXmlElementTree(text, &fromText));
  EXPECT_EQ(dump(xmlElementTreeFromDom(document.documentElement())).toStdString(), dump(fromText).toStdString());
}

TEST(XmlElementTree, TruncatedDocumentsAreRefusedAtEveryLength) {
  // Ends exactly with the root's end tag; a trailing newline here would make the longest cut a
  // complete document and fail the test.
  const QByteArray text = "<?xml version=\"1.0\"?><a x=\"caf\xC3\xA9 &amp;\"><b>t&#65;</b><!-- c --></a>";
  // n stops one short of the full length, which is well formed; n = 0 tries empty input.
  for (int n = 0; n < text.size(); ++n) {
    XmlElement root;
    EXPECT_FALSE(parseXmlElementTree(text.left(n), &root)) << n;
  }
}

// Each byte of a small index replaced by characters that matter to XML: the
// fast path must never accept what the stream reader refuses, nor read it
// differently.
TEST(XmlElementTree, MutatedDocumentsGetTheStreamReadersVerdict) {
  const QByteArray text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scene upDir=\"0 1 0\">\n  <collection name=\"caf\xC3\xA9\" "
      "shotColor='1 1 1 '>\n    <shot id=\"0\" colormap=\"./a&amp;b.jpg\"><QELCamera FocalMm=\"35\"/></shot>\n"
      "  </collection>\n  <!-- note -->\n</scene>\n";
  // Markup characters, NUL and CR, then bytes that can break the encoding: 0x80 continues a
  // character with no start, 0xC3 begins one that needs a second byte, and 0xFF is not valid in
  // UTF-8 at all.
  const char replacements[] = {'<', '>', '&', '"', '\'', '/', ' ', '!', '?', '-', ';', '#', 'x', '=', ':', '\0', '\r',
                               char(0x80), char(0xC3), char(0xFF)};
  int mismatches = 0;
  for (int i = 0; i < text.size(); ++i) {
    for (char r : replacements) {
      QByteArray bad = text;
      bad[i] = r;
      XmlElement viaQt, viaAny;
      const bool qt = parseXmlElementTreeWithStreamReader(bad, &viaQt);
      const bool any = parseXmlElementTree(bad, &viaAny);
      if (qt != any || (qt && dump(viaQt) != dump(viaAny))) {
        // Output stops after 39 failures while the count goes on; int(r) prints a number instead
        // of a raw byte, negative for 0x80 and up where char is signed.
        if (++mismatches < 40) ADD_FAILURE() << "byte " << i << " = " << int(r) << ": " << bad.toStdString();
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
