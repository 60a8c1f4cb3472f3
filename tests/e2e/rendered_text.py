"""Which of some texts a part of a screenshot shows.

The app draws its Traditional Chinese texts with Noto Sans CJK (fonts-noto-cjk,
installed by scripts/deps). Each candidate text is drawn here with that font
at the usual menu sizes, and its ink is compared with the ink of every line of
text in the screenshot: the best overlap (intersection over union of the dark
pixels, the two aligned at their top-left ink corner, give or take a pixel)
is how well the screenshot shows that text. Two texts are told apart by which
one scores higher, so the small differences between two renderers of one font
do not matter."""

import functools

from PIL import Image, ImageDraw, ImageFont

CJK_FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
# The faces of the collection a desktop may pick for Chinese: TC, SC, JP.
FACES = (3, 2, 0)
SIZES = (11, 12, 13, 14, 15)
DARK = 0.4  # the darkness from which a pixel is ink
WORD_GAP = 8  # empty columns that end a line (a mark or an arrow beyond it)


def _darkness(pixel):
    """How dark a grey pixel is, 0 to 1; coloured pixels (icons, the accent,
    the picture) are no ink."""
    r, g, b = pixel[:3]
    if max(r, g, b) - min(r, g, b) > 48:
        return 0.0
    return (255 - (r + g + b) / 3) / 255


def _ink(image):
    """The ink of an image as a set of (x, y) moved to its top-left corner,
    and that corner."""
    px = image.convert("RGB").load()
    w, h = image.size
    points = [(x, y) for y in range(h) for x in range(w) if _darkness(px[x, y]) >= DARK]
    if not points:
        return frozenset(), (0, 0)
    x0 = min(p[0] for p in points)
    y0 = min(p[1] for p in points)
    return frozenset((x - x0, y - y0) for x, y in points), (x0, y0)


def lines(image):
    """The lines of text of an image (a menu card): bands of rows with ink,
    each cut where WORD_GAP empty columns follow; as (ink, centre in the image)."""
    px = image.convert("RGB").load()
    w, h = image.size
    inked = [[_darkness(px[x, y]) >= DARK for x in range(w)] for y in range(h)]
    rows = [any(r) for r in inked]
    out = []
    y = 0
    while y < h:
        if not rows[y]:
            y += 1
            continue
        top = y
        while y < h and rows[y]:
            y += 1
        band = inked[top:y]
        columns = [any(r[x] for r in band) for x in range(w)]
        x = 0
        while x < w:
            if not columns[x]:
                x += 1
                continue
            start, gap = x, 0
            while x < w and gap < WORD_GAP:
                gap = 0 if columns[x] else gap + 1
                x += 1
            mask, (x0, y0) = _ink(image.crop((start, top, x, y)))
            if mask:
                width, height = max(p[0] for p in mask), max(p[1] for p in mask)
                out.append((mask, (start + x0 + width // 2, top + y0 + height // 2)))
    return out


@functools.lru_cache(maxsize=None)
def _rendered(text, size, face):
    font = ImageFont.truetype(CJK_FONT, size, index=face)
    left, top, right, bottom = font.getbbox(text)
    image = Image.new("RGB", (right - left + 8, bottom - top + 8), "white")
    ImageDraw.Draw(image).text((4 - left, 4 - top), text, font=font, fill="black")
    return _ink(image)[0]


def _overlap(a, b):
    best = 0.0
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            moved = {(x + dx, y + dy) for x, y in b}
            union = len(a | moved)
            if union:
                best = max(best, len(a & moved) / union)
    return best


def find(found_lines, text, sizes=SIZES):
    """How well the best of the lines shows the text (0 to 1), and where that
    line is."""
    best, where = 0.0, None
    for face in FACES:
        for size in sizes:
            drawn = _rendered(text, size, face)
            width = max(p[0] for p in drawn)
            for line, centre in found_lines:
                # Lines of a very different length cannot be the text.
                if abs(max(p[0] for p in line) - width) > 6:
                    continue
                overlap = _overlap(line, drawn)
                if overlap > best:
                    best, where = overlap, centre
    return best, where
