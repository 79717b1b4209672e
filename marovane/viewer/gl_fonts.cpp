/*
 * Turns a TrueType font into glyph contours and triangles in em units, once per process, and draws
 * text from them. FreeType supplies the outlines, the callbacks flatten their curves to chords,
 * and GLU fills them. The result is then read either by BuildFontLists, which compiles one display
 * list per character, or by DrawText3DMerged, which emits the vertices directly. DrawText3D only
 * calls lists, so BuildFontLists must have run on the current context before it; the merged form
 * needs no glyph lists.
 */
#include "marovane/viewer/gl_fonts.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <array>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

#include "marovane/features/base/log.h"

namespace marovane {

namespace {

constexpr double kExtrusion = 0.15;
constexpr int kExtentPixels = 20;

// Tried in this order; the first file that opens is used.
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/liberation/LiberationSans-Regular.ttf",
};


// A character without a glyph keeps empty vectors and advance 0, so it draws nothing and takes no
// room. Contours are closed implicitly: the last point joins the first. Each three consecutive
// entries of triangles form one triangle.
struct Glyph {
  std::vector<std::vector<std::array<double, 2>>> contours;  // em units
  std::vector<std::array<double, 2>> triangles;               // the filled outline
  double advance = 0;                                         // em units
};

// The glyphs of characters 0-254 in em units, read once.
struct OutlineFont {
  bool loaded = false;
  double ascent = 0, descent = 0;  // em units, both positive
  Glyph glyphs[kFontGlyphCount];
};

// State of one outline decomposition. The current point stays in font units because the next curve
// starts from it, while the stored points are divided by em. Add needs an open contour, which
// MoveTo creates.
struct Flattener {
  std::vector<std::vector<std::array<double, 2>>>* contours;
  double em;
  double x = 0, y = 0;
  void Add(double px, double py) {
    x = px;
    y = py;
    contours->back().push_back({px / em, py / em});
  }
};

// The callbacks return 0 because any other value makes FT_Outline_Decompose stop.
int MoveTo(const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  f->contours->emplace_back();
  f->Add(to->x, to->y);
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  static_cast<Flattener*>(user)->Add(to->x, to->y);
  return 0;
}

// Chords of about a twelfth of the em: smooth at caption sizes, few
// triangles to draw.
int CurveSteps(double x0, double y0, double x1, double y1, double em) {
  // The straight distance between the end points sets the count: 0.25 em gives 3 steps, a tiny
  // curve 1, and anything above half an em 6.
  double length = std::hypot(x1 - x0, y1 - y0) / em;
  int steps = static_cast<int>(std::ceil(length * 12));
  return steps < 1 ? 1 : (steps > 6 ? 6 : steps);
}

int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  // The start is copied because Add moves the current point inside the loop.
  double x0 = f->x, y0 = f->y;
  const int steps = CurveSteps(x0, y0, to->x, to->y, f->em);
  // Starts at 1 since the start point is already in the contour; the last step has s = 1 and lands
  // exactly on the end point.
  for (int i = 1; i <= steps; ++i) {
    double s = double(i) / steps, r = 1 - s;
    f->Add(r * r * x0 + 2 * r * s * c->x + s * s * to->x, r * r * y0 + 2 * r * s * c->y + s * s * to->y);
  }
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  double x0 = f->x, y0 = f->y;
  // A cubic can bend twice, so it gets one step more than a quadratic of the same span.
  const int steps = CurveSteps(x0, y0, to->x, to->y, f->em) + 1;
  for (int i = 1; i <= steps; ++i) {
    double s = double(i) / steps, r = 1 - s;
    double a = r * r * r, b = 3 * r * r * s, c = 3 * r * s * s, d = s * s * s;
    f->Add(a * x0 + b * c1->x + c * c2->x + d * to->x, a * y0 + b * c1->y + c * c2->y + d * to->y);
  }
  return 0;
}

// Windows-1252 is the code page of the window's font; its 0x80-0x9f row
// differs from Latin-1.
unsigned CodePoint(int c) {
  // Indexed by c - 0x80, so 0x85 gives 0x2026. A 0 marks a byte with no character, which
  // LoadGlyphs skips.
  static const unsigned short k80[32] = {0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                         0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
                                         0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                         0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178};
  return c >= 0x80 && c < 0xa0 ? k80[c - 0x80] : unsigned(c);
}

void LoadGlyphs(FT_Face face, OutlineFont* font) {
  double em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  font->ascent = face->ascender / em;
  // FreeType gives the descender as negative below the baseline; the sign is turned to keep both
  // measures positive.
  font->descent = -face->descender / em;
  FT_Outline_Funcs funcs = {&MoveTo, &LineTo, &ConicTo, &CubicTo, 0, 0};
  for (int c = 0; c < kFontGlyphCount; ++c) {
    unsigned code = CodePoint(c);
    FT_UInt index = code ? FT_Get_Char_Index(face, code) : 0;
    if (index == 0) continue;  // no glyph: the list draws nothing
    // Without scaling the coordinates arrive in font units, which is what the division by em
    // relies on.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) continue;
    Glyph& glyph = font->glyphs[c];
    // Set before the format test, so a glyph without an outline still moves the text on.
    glyph.advance = face->glyph->metrics.horiAdvance / em;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    Flattener flattener{&glyph.contours, em};
    FT_Outline_Decompose(&face->glyph->outline, &funcs, &flattener);
    for (auto& contour : glyph.contours) {
      // The closing point repeats the first.
      if (contour.size() > 1 && contour.front() == contour.back()) contour.pop_back();
    }
  }
}

void TessellateAll(OutlineFont* font);

// The first caller loads and any concurrent callers wait for it; afterwards the font is only read,
// so no lock is needed. A failed load is not tried again: loaded stays false for the rest of the
// process.
const OutlineFont& Font() {
  static OutlineFont font;
  static std::once_flag once;
  std::call_once(once, [] {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return;
    for (const char* file : kFontFiles) {
      FT_Face face = nullptr;
      if (FT_New_Face(library, file, 0, &face) != 0) continue;
      LoadGlyphs(face, &font);
      // Needs the contours that LoadGlyphs has just filled in.
      TessellateAll(&font);
      font.loaded = true;
      // The glyphs hold their own copies of the points, so the face and the library can go at
      // once.
      FT_Done_Face(face);
      break;
    }
    FT_Done_FreeType(library);
    if (!font.loaded) LogPrintf("WARNING: no outline font (Liberation Sans) found; texts are not drawn\r\n");
  });
  return font;
}

// The outline's triangles, once per process: GLU hands out independent
// triangles when an edge-flag callback is set, so a glyph's faces draw as
// one primitive each.
struct Tessellation {
  // GLU keeps pointers to these vertices until the polygon ends. Appending to a deque leaves its
  // existing elements in place, where a vector could move them.
  std::deque<std::array<GLdouble, 3>> made;
  std::vector<std::array<double, 2>>* triangles;
};

// GLU calls this where contours cross or points coincide and a new vertex is needed. The vertex is
// owned by made, which outlives gluTessEndPolygon.
void GLAPIENTRY TessCombine(GLdouble coords[3], void**, GLfloat*, void** out, void* data) {
  auto* tess = static_cast<Tessellation*>(data);
  tess->made.push_back({coords[0], coords[1], coords[2]});
  *out = tess->made.back().data();
}
void GLAPIENTRY TessBegin(GLenum, void*) {}
void GLAPIENTRY TessEnd(void*) {}
// Does nothing itself, but must stay registered: without an edge-flag callback GLU may send fans
// and strips, which TessVertex would store as if they were separate triangles.
void GLAPIENTRY TessEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY TessVertex(void* v, void* data) {
  auto* p = static_cast<GLdouble*>(v);
  static_cast<Tessellation*>(data)->triangles->push_back({p[0], p[1]});
}

void Tessellate(GLUtesselator* tess, Glyph* glyph) {
  Tessellation data{{}, &glyph->triangles};
  // Holds the input vertices for as long as GLU points at them, in a deque for the same reason as
  // the combined ones.
  std::deque<std::array<GLdouble, 3>> points;
  gluTessBeginPolygon(tess, &data);
  for (const auto& contour : glyph->contours) {
    gluTessBeginContour(tess);
    for (const auto& p : contour) {
      points.push_back({p[0], p[1], 0});
      gluTessVertex(tess, points.back().data(), points.back().data());
    }
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  // Drops an incomplete triangle at the end: 7 vertices become 6.
  glyph->triangles.resize(glyph->triangles.size() / 3 * 3);
}

void TessellateAll(OutlineFont* font) {
  GLUtesselator* tess = gluNewTess();
  if (!tess) return;
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessBegin));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessEnd));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessEdgeFlag));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessVertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessCombine));
  // Contours wound the same way merge where they overlap, and a contour wound the other way cuts a
  // hole, as in the letter O.
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  for (Glyph& glyph : font->glyphs) {
    if (!glyph.contours.empty()) Tessellate(tess, &glyph);
  }
  gluDeleteTess(tess);
}

// The vertices of a filled glyph moved by dx along x, as independent
// triangles: front face, back face at -extrusion, sides.
void FilledGlyphVertices(const Glyph& glyph, double dx) {
  glNormal3d(0, 0, 1);
  for (const auto& p : glyph.triangles) glVertex3d(p[0] + dx, p[1], 0);
  glNormal3d(0, 0, -1);
  // Walking the triangles backwards reverses their winding, so the back face is front-facing when
  // seen from -z.
  for (size_t i = glyph.triangles.size(); i-- > 0;) {
    glVertex3d(glyph.triangles[i][0] + dx, glyph.triangles[i][1], -kExtrusion);
  }
  for (const auto& contour : glyph.contours) {
    for (size_t i = 0; i < contour.size(); ++i) {
      const auto& p = contour[i];
      // The modulo joins the last point to the first, replacing the closing point removed on
      // loading.
      const auto& n = contour[(i + 1) % contour.size()];
      // The edge turned by a quarter turn, not of unit length: an edge from (0,0) to (2,0) gives
      // (0,-2,0). GL_NORMALIZE, enabled in SetupRenderingContext, brings it to length 1.
      glNormal3d(n[1] - p[1], p[0] - n[0], 0);
      glVertex3d(p[0] + dx, p[1], 0);
      glVertex3d(p[0] + dx, p[1], -kExtrusion);
      glVertex3d(n[0] + dx, n[1], -kExtrusion);
      glVertex3d(p[0] + dx, p[1], 0);
      glVertex3d(n[0] + dx, n[1], -kExtrusion);
      glVertex3d(n[0] + dx, n[1], 0);
    }
  }
}

// Emits each edge as a separate pair for GL_LINES, in the plane of the front face.
void LineGlyphVertices(const Glyph& glyph, double dx) {
  for (const auto& contour : glyph.contours) {
    for (size_t i = 0; i < contour.size(); ++i) {
      const auto& n = contour[(i + 1) % contour.size()];
      glVertex3d(contour[i][0] + dx, contour[i][1], 0);
      glVertex3d(n[0] + dx, n[1], 0);
    }
  }
}

// The glyphs of a text, or nullptr for characters past the lists.
const Glyph* GlyphOf(const OutlineFont& font, char c) {
  // A plain char may be signed; without the cast byte 0xE9 would index -23 instead of 233.
  unsigned char code = static_cast<unsigned char>(c);
  return code < kFontGlyphCount ? &font.glyphs[code] : nullptr;
}

}  // namespace

bool BuildFontLists(bool with_lines) {
  const OutlineFont& font = Font();
  if (!font.loaded) return false;
  for (int c = 0; c < kFontGlyphCount; ++c) {
    const Glyph& glyph = font.glyphs[c];
    // The character code is the offset from the base: 'A' (65) gets list 1065 and line list 1321.
    // Empty glyphs get lists too, so every code below the count can be called.
    glNewList(kFontListBase + c, GL_COMPILE);
    glBegin(GL_TRIANGLES);
    FilledGlyphVertices(glyph, 0);
    glEnd();
    // Compiled into the list, this moves the matrix to the next glyph's start, which lets
    // glCallLists set a whole text.
    glTranslated(glyph.advance, 0, 0);
    glEndList();
    if (!with_lines) continue;
    glNewList(kFontLineListBase + c, GL_COMPILE);
    glBegin(GL_LINES);
    LineGlyphVertices(glyph, 0);
    glEnd();
    glTranslated(glyph.advance, 0, 0);
    glEndList();
  }
  return true;
}

void DrawText3D(const char* text, int length, bool multisample) {
  if (!text || length <= 0) return;
  if (!multisample) {
    // Undoes the advances of the filled pass, so that the outline pass starts at the same place.
    glPushMatrix();
    glListBase(kFontListBase);
    glCallLists(length, GL_UNSIGNED_BYTE, text);
    glPopMatrix();
    glTranslatef(0, 0, 1);
    glLineWidth(1.1f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glListBase(kFontLineListBase);
    glCallLists(length, GL_UNSIGNED_BYTE, text);
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
  } else {
    glEnable(GL_MULTISAMPLE);
    // Here the pop leaves the matrix where it was; only the branch with an outline pass moves it.
    glPushMatrix();
    glListBase(kFontListBase);
    glCallLists(length, GL_UNSIGNED_BYTE, text);
    glPopMatrix();
    glDisable(GL_MULTISAMPLE);
  }
  // The base is context state and would shift the list numbers of any later glCallLists.
  glListBase(0);
}

void DrawText3DMerged(const char* text, int length, bool multisample) {
  const OutlineFont& font = Font();
  if (!text || length <= 0 || !font.loaded) return;
  // GL allows no matrix change between glBegin and glEnd, so the running x takes the place of the
  // glTranslated in the glyph lists.
  auto filled_pass = [&] {
    glBegin(GL_TRIANGLES);
    double x = 0;
    for (int i = 0; i < length; ++i) {
      if (const Glyph* glyph = GlyphOf(font, text[i])) {
        FilledGlyphVertices(*glyph, x);
        x += glyph->advance;
      }
    }
    glEnd();
  };
  if (multisample) {
    glEnable(GL_MULTISAMPLE);
    filled_pass();
    glDisable(GL_MULTISAMPLE);
    return;
  }
  filled_pass();
  glTranslatef(0, 0, 1);
  glLineWidth(1.1f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_BLEND);
  glBegin(GL_LINES);
  double x = 0;
  for (int i = 0; i < length; ++i) {
    if (const Glyph* glyph = GlyphOf(font, text[i])) {
      LineGlyphVertices(*glyph, x);
      x += glyph->advance;
    }
  }
  glEnd();
  // Makes up for the advances that the line lists would have applied to the matrix.
  glTranslated(x, 0, 0);
  glDisable(GL_BLEND);
  glDisable(GL_LINE_SMOOTH);
}

void TextExtent20(const char* text, int length, int* width, int* height) {
  const OutlineFont& font = Font();
  int w = 0;
  for (int i = 0; text && i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Each glyph is rounded on its own: two advances of 0.53 em give 11 + 11 = 22 pixels, not 21.
    if (c < kFontGlyphCount) w += static_cast<int>(std::lround(font.glyphs[c].advance * kExtentPixels));
  }
  // With no font loaded this is 0 and the height falls back to 20, which keeps DrawOverlayText's
  // division by the height valid.
  int h = static_cast<int>(std::ceil(font.ascent * kExtentPixels) + std::ceil(font.descent * kExtentPixels));
  *width = w;
  *height = h > 0 ? h : kExtentPixels;
}

}  // namespace marovane
