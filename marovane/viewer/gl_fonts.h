// The outline font of every paint window: "Arial" (Liberation Sans here),
// its glyph outlines tessellated into display lists one unit high, each list
// ending with its glyph's advance: filled glyphs extruded by 0.15 along -z
// in lists 1000-1254, line outlines in lists 1256-1510. The font file is
// read once per process (any thread); the lists belong to the context that
// is current when they are built.
#pragma once

namespace marovane {

constexpr int kFontListBase = 1000;
constexpr int kFontLineListBase = 1256;
constexpr int kFontGlyphCount = 255;

// Builds the lists on the current context; the line lists only with
// with_lines. False (with a warning) when no font could be read.
bool BuildFontLists(bool with_lines);
// Text one unit high from the current matrix position. Without multisampling
// the filled glyphs are drawn under a push/pop, then the matrix moves by z 1
// and the anti-aliased outline pass leaves it moved by the text's advance.
void DrawText3D(const char* text, int length, bool multisample);
// What DrawText3D draws, as one primitive per pass instead of one per glyph
// (and the same matrix afterwards): for texts drawn again and again from a
// display list of their own, such as a window's caption.
void DrawText3DMerged(const char* text, int length, bool multisample);
// Extent of the text at 20 pixels, as the window's font measures it; never 0
// high.
void TextExtent20(const char* text, int length, int* width, int* height);

}  // namespace marovane
