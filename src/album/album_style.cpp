// The files every page of the album shares: small enough to read, and to keep as they are.

#include "album/album_pages.h"

namespace tovrin::album {

// The header's extern declaration gives these constants external linkage; without the include,
// const would confine them to this file. The class names are those that album_pages.cpp writes, so
// a rename must be made in both. Colours go through the variables in :root, which the dark scheme
// redefines, so a new colour needs a value in both blocks. keep-all breaks Korean lines between
// words, and overflow-wrap still lets a long file name or ID break. buildAlbum compares the text
// with the style.css on disk, so an edit here reaches existing albums at their next build.
const std::string_view kStyleSheet = R"css(/* The album of a home, as saved by Tovrin. */
:root {
  color-scheme: light dark;
  --text: #1d1d1f;
  --muted: #6e6e73;
  --back: #fafafa;
  --card: #ffffff;
  --line: #e0e0e3;
  --link: #0a58ca;
  --note: #8a4b00;
}
@media (prefers-color-scheme: dark) {
  :root {
    --text: #ececf0;
    --muted: #a1a1a8;
    --back: #151517;
    --card: #202024;
    --line: #34343a;
    --link: #8ab4ff;
    --note: #ffb45c;
  }
}
* { box-sizing: border-box; }
body {
  margin: 0 auto;
  max-width: 72rem;
  padding: 1rem;
  background: var(--back);
  color: var(--text);
  font-family: system-ui, -apple-system, "Apple SD Gothic Neo", "Malgun Gothic",
    "Noto Sans CJK KR", "Noto Sans KR", "NanumGothic", sans-serif;
  line-height: 1.5;
  word-break: keep-all;
  overflow-wrap: anywhere;
}
a { color: var(--link); }
h1 { margin: 0.2rem 0; font-size: 1.6rem; }
h2 { margin: 0 0 0.2rem; font-size: 1.15rem; }
header p, .when, .counts { margin: 0.2rem 0; color: var(--muted); }
.home a { text-decoration: none; }
.pager {
  display: flex;
  justify-content: space-between;
  gap: 0.5rem;
  margin: 0.8rem 0;
}
.posts {
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(17rem, 1fr));
  gap: 1rem;
  align-items: start;
}
.post {
  background: var(--card);
  border: 1px solid var(--line);
  border-radius: 0.6rem;
  padding: 0.7rem 0.8rem;
}
.id { font-size: 0.85em; }
.note { color: var(--note); margin: 0.4rem 0 0; }
.media {
  display: flex;
  flex-wrap: wrap;
  gap: 0.5rem;
  margin-top: 0.6rem;
}
.media > * { flex: 1 1 8rem; margin: 0; }
.media img, .media video {
  display: block;
  width: 100%;
  height: auto;
  border-radius: 0.3rem;
  background: var(--line);
}
figcaption { font-size: 0.85em; color: var(--muted); }
.months {
  list-style: none;
  padding: 0;
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(10rem, 1fr));
  gap: 0.8rem;
}
.months a {
  display: block;
  background: var(--card);
  border: 1px solid var(--line);
  border-radius: 0.6rem;
  overflow: hidden;
  text-decoration: none;
  color: var(--text);
}
.months img {
  display: block;
  width: 100%;
  height: 8rem;
  object-fit: cover;
  background: var(--line);
}
.months .month { display: block; padding: 0.4rem 0.6rem 0; font-weight: 600; }
.months .count { display: block; padding: 0 0.6rem 0.5rem; color: var(--muted); font-size: 0.9em; }
.year h2 { margin-top: 1.2rem; }
@media (max-width: 30rem) {
  body { padding: 0.6rem; }
  .posts { grid-template-columns: 1fr; }
}
)css";

// The size matches the width and height that both pages give this image. The colours are fixed
// because an SVG shown through an img element cannot see the page's variables. The xmlns is
// required: without it a browser does not draw a standalone file as SVG.
const std::string_view kPlaceholderImage =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="240" viewBox="0 0 320 240">
<rect width="320" height="240" fill="#9e9ea6"/>
<rect x="110" y="70" width="100" height="80" rx="6" fill="none" stroke="#f4f4f6" stroke-width="6"/>
<path d="M120 140 l25-30 20 20 15-15 20 25z" fill="#f4f4f6"/>
<path d="M100 60 L220 180" stroke="#f4f4f6" stroke-width="6"/>
</svg>
)svg";

// Stands in for a first frame, which the browser does not have while preload is "none". The
// triangle, 148 to 178 across and 72 to 108 down, lies within the circle of radius 36 around 160,
// 90.
const std::string_view kVideoPoster =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">
<rect width="320" height="180" fill="#2b2b31"/>
<circle cx="160" cy="90" r="36" fill="none" stroke="#f4f4f6" stroke-width="5"/>
<path d="M148 72 L178 90 L148 108z" fill="#f4f4f6"/>
</svg>
)svg";

}  // namespace tovrin::album
