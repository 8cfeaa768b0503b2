# Draws the program icon and the top-bar button pictures as white line art and writes
# them as RGBA PNG files, the icon also as SVG, and packs the icon sizes into brivane.ico for
# Windows; run it after changing a drawing and commit the files it writes.
"""Usage: python3 resources/draw_artwork.py   (writes into the folder of this script)

Only the standard library is used: shapes are rasterised with 4 x 4 supersampling and
the PNG is packed with zlib, so the output bytes are the same on every machine. The SVG
icon is the same drawing calls written out as SVG elements instead of rasterised.
"""

import math
import os
import struct
import zlib

SUPER = 4  # samples per pixel along each axis; 16 levels of edge coverage
WHITE = (255, 255, 255)


class Canvas:
    """A square of design units drawn into size x size pixels."""

    def __init__(self, size, units):
        self.size = size
        self.scale = size / units
        self.samples = size * SUPER
        self.cover = bytearray(self.samples * self.samples)  # 1 where a sample is inked
        self.ground = None  # optional (rgb, alpha, polygon) under the ink

    def _sample_box(self, x0, y0, x1, y1):
        """The sample index ranges that the design-unit box can touch."""
        f = self.scale * SUPER
        sx0 = max(0, int(math.floor(x0 * f)))
        sy0 = max(0, int(math.floor(y0 * f)))
        sx1 = min(self.samples - 1, int(math.ceil(x1 * f)))
        sy1 = min(self.samples - 1, int(math.ceil(y1 * f)))
        return sx0, sy0, sx1, sy1

    def _centre(self, s):
        """Design-unit coordinate of the centre of sample s."""
        return (s + 0.5) / (self.scale * SUPER)

    def segment(self, a, b, width):
        """A straight stroke with round caps."""
        r = width / 2
        (ax, ay), (bx, by) = a, b
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy
        sx0, sy0, sx1, sy1 = self._sample_box(min(ax, bx) - r, min(ay, by) - r,
                                              max(ax, bx) + r, max(ay, by) + r)
        r2 = r * r
        n = self.samples
        for sy in range(sy0, sy1 + 1):
            py = self._centre(sy)
            row = sy * n
            for sx in range(sx0, sx1 + 1):
                px = self._centre(sx)
                t = 0.0
                if length2 > 0:
                    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
                qx, qy = ax + t * dx - px, ay + t * dy - py
                if qx * qx + qy * qy <= r2:
                    self.cover[row + sx] = 1

    def polyline(self, points, width, closed=False):
        pairs = list(zip(points, points[1:]))
        if closed:
            pairs.append((points[-1], points[0]))
        for a, b in pairs:
            self.segment(a, b, width)

    def polygon(self, points):
        """A filled polygon (even-odd rule)."""
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        sx0, sy0, sx1, sy1 = self._sample_box(min(xs), min(ys), max(xs), max(ys))
        n = self.samples
        edges = list(zip(points, points[1:] + points[:1]))
        for sy in range(sy0, sy1 + 1):
            py = self._centre(sy)
            crossings = []
            for (x0, y0), (x1, y1) in edges:
                if (y0 <= py) != (y1 <= py):
                    crossings.append(x0 + (py - y0) * (x1 - x0) / (y1 - y0))
            crossings.sort()
            for left, right in zip(crossings[::2], crossings[1::2]):
                for sx in range(sx0, sx1 + 1):
                    if left <= self._centre(sx) <= right:
                        self.cover[sy * n + sx] = 1

    def disc(self, centre, radius):
        self.segment(centre, centre, radius * 2)

    def rgba(self):
        """Rows of RGBA bytes: white ink over the optional ground."""
        n, s = self.size, SUPER
        ground = self._ground_cover() if self.ground else None
        rows = []
        for y in range(n):
            row = bytearray()
            for x in range(n):
                ink = sum(self.cover[(y * s + j) * self.samples + x * s + i]
                          for j in range(s) for i in range(s)) / (s * s)
                row += self._pixel(ink, ground[y * n + x] if ground else 0.0)
            rows.append(bytes(row))
        return rows

    def _pixel(self, ink, ground_cover):
        if not self.ground:
            return bytes((*WHITE, round(255 * ink)))
        rgb, alpha, _ = self.ground
        g = alpha * ground_cover
        a = ink + g * (1 - ink)
        if a == 0:
            return bytes(4)
        mix = [round((255 * ink + c * g * (1 - ink)) / a) for c in rgb]
        return bytes((*mix, round(255 * a)))

    def _ground_cover(self):
        """Per-pixel coverage of the ground polygon, drawn on a scratch canvas."""
        scratch = Canvas(self.size, self.size / self.scale)
        scratch.polygon(self.ground[2])
        n, s = self.size, SUPER
        return [sum(scratch.cover[(y * s + j) * scratch.samples + x * s + i]
                    for j in range(s) for i in range(s)) / (s * s)
                for y in range(n) for x in range(n)]


class SvgCanvas:
    """The drawing calls of Canvas written as SVG elements over size x size design units.

    Canvas strokes are round-capped segments, so strokes here have round caps and joins.
    """

    def __init__(self, units):
        self.units = units
        self.elements = []
        self.ground = None  # (rgb, alpha, polygon) under the ink, as in Canvas

    def segment(self, a, b, width):
        self.polyline([a, b], width)

    def polyline(self, points, width, closed=False):
        kind = "polygon" if closed else "polyline"
        self.elements.append('<%s points="%s" fill="none" stroke="#%s" stroke-width="%s" '
                             'stroke-linecap="round" stroke-linejoin="round"/>'
                             % (kind, svg_points(points), svg_colour(WHITE), svg_number(width)))

    def polygon(self, points):
        self.elements.append('<polygon points="%s" fill="#%s" fill-rule="evenodd"/>'
                             % (svg_points(points), svg_colour(WHITE)))

    def disc(self, centre, radius):
        self.elements.append('<circle cx="%s" cy="%s" r="%s" fill="#%s"/>'
                             % (svg_number(centre[0]), svg_number(centre[1]),
                                svg_number(radius), svg_colour(WHITE)))

    def document(self):
        body = list(self.elements)
        if self.ground:
            rgb, alpha, points = self.ground
            body.insert(0, '<polygon points="%s" fill="#%s" fill-opacity="%s"/>'
                        % (svg_points(points), svg_colour(rgb), svg_number(alpha)))
        size = svg_number(self.units)
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="%s" height="%s" viewBox="0 0 %s %s">\n'
                % (size, size, size, size)
                + "".join("  %s\n" % element for element in body) + "</svg>\n")


def svg_number(value):
    """At most three decimals and no trailing zeros, so the file is the same everywhere."""
    text = "%.3f" % value
    text = text.rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def svg_points(points):
    return " ".join("%s,%s" % (svg_number(x), svg_number(y)) for x, y in points)


def svg_colour(rgb):
    return "%02x%02x%02x" % rgb


def arc(cx, cy, rx, ry, start, end, steps=48):
    """Points along an elliptic arc; angles in degrees, y pointing down, clockwise positive."""
    return [(cx + rx * math.cos(math.radians(start + (end - start) * k / steps)),
             cy + ry * math.sin(math.radians(start + (end - start) * k / steps)))
            for k in range(steps + 1)]


def rounded_rect(x0, y0, x1, y1, r):
    points = []
    for cx, cy, a in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0),
                      (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        points += arc(cx, cy, r, r, a, a + 90, 8)
    return points


def arrow_head(tip, direction, length, half_width):
    """A filled triangle pointing along direction (degrees) with its tip at tip."""
    ux, uy = math.cos(math.radians(direction)), math.sin(math.radians(direction))
    bx, by = tip[0] - ux * length, tip[1] - uy * length
    return [tip, (bx - uy * half_width, by + ux * half_width),
            (bx + uy * half_width, by - ux * half_width)]


def mirrored(points, units=30):
    return [(units - x, y) for x, y in points]


# ---- the button pictures, 30 x 30 design units = 30 x 30 pixels ----

STROKE = 2.0


def eye_filter(c):
    # An eye above a funnel.
    # Two lids through (4, 8) and (26, 8), 5 units above and below the eye's centre line.
    c.polyline(arc(15, 14, 13.12, 11, 213, 327, 32), STROKE)
    c.polyline(arc(15, 2, 13.12, 11, 33, 147, 32), STROKE)
    c.polyline(arc(15, 8, 3.2, 3.2, 0, 360, 24), 1.6)
    c.disc((15, 8), 1.2)
    c.polyline([(5, 16), (25, 16), (17.5, 22.5), (17.5, 27.5), (12.5, 27.5), (12.5, 22.5)],
               STROKE, closed=True)


def load(c):
    # A page with a turned corner and a plus sign.
    c.polyline([(7, 3), (18, 3), (24, 9), (24, 27), (7, 27)], STROKE, closed=True)
    c.polyline([(18, 3), (18, 9), (24, 9)], 1.6)
    c.segment((15.5, 12), (15.5, 23), STROKE)
    c.segment((10, 17.5), (21, 17.5), STROKE)


def ninety_degrees(c, x):
    """The text 90° in strokes, 7 units high, starting at x."""
    w = 1.5
    c.polyline(arc(x + 2, 21.8, 2, 2, 0, 360, 24), w)
    c.polyline([(x + 4, 21.8)] + arc(x + 2, 25.2, 2, 1.8, 0, 140, 12), w)
    c.polyline(arc(x + 8.2, 23.5, 2, 3.6, 0, 360, 32), w)
    c.polyline(arc(x + 12.6, 20.9, 1.2, 1.2, 0, 360, 16), 1.1)


def rotation_arrow(counterclockwise):
    def draw(c):
        # Most of a circle turning clockwise, its head past the open end at the upper left;
        # the counterclockwise picture is its mirror image.
        r, cx, cy, end = 6.5, 15, 10.5, 220
        points = arc(cx, cy, r, r, -40, end, 48)
        ex, ey = cx + r * math.cos(math.radians(end)), cy + r * math.sin(math.radians(end))
        heading = end + 90
        tip = (ex + 2.5 * math.cos(math.radians(heading)), ey + 2.5 * math.sin(math.radians(heading)))
        head = arrow_head(tip, heading, 5.5, 3.6)
        if counterclockwise:
            points, head = mirrored(points), mirrored(head)
        c.polyline(points, STROKE)
        c.polygon(head)
        ninety_degrees(c, 8.2)
    return draw


def apply_check(c):
    c.polyline([(5, 15.5), (12, 23), (25.5, 7.5)], 3.0)


def copy_to_clipboard(c):
    # A clipboard with its clip, and a pen lying across it.
    c.polyline([(10, 5), (5, 5), (5, 27.5), (22, 27.5), (22, 19)], STROKE)
    c.polyline([(17, 5), (22, 5), (22, 9)], STROKE)
    c.polyline(rounded_rect(10, 2.5, 17, 7.5, 1.4), 1.6, closed=True)
    c.segment((8.5, 13), (15, 13), 1.4)
    c.segment((8.5, 17), (13, 17), 1.4)
    pen = [(27.5, 8.5), (30.2, 11.2), (19, 22.4), (15.2, 23.8), (16.3, 19.7)]
    c.polyline([(p[0] - 2.2, p[1]) for p in pen], 1.6, closed=True)
    c.segment((21.8, 11.0), (24.5, 13.7), 1.4)


def save(c):
    # An open box with an arrow pointing down into it.
    c.polyline([(4, 15), (4, 26.5), (26, 26.5), (26, 15)], STROKE)
    c.segment((15, 3), (15, 17), STROKE)
    c.polygon(arrow_head((15, 22), 90, 6.5, 5.0))


BUTTONS = {
    "simg_eyefilter": eye_filter,
    "simg_load": load,
    "simg_rot_l45d": rotation_arrow(True),
    "simg_rot_r45d": rotation_arrow(False),
    "simg_apply": apply_check,
    "simg_copy2clipboard": copy_to_clipboard,
    "simg_save": save,
}


# ---- the program icon, 64 x 64 design units at every size ----

def icon(c):
    # A sun over two mountains in a photo frame, on a dark rounded tile so that the
    # white lines stay visible on light panels as well.
    c.ground = ((51, 51, 51), 1.0, rounded_rect(1, 1, 63, 63, 12))
    c.polyline(rounded_rect(9, 12, 55, 52, 5), 3.5, closed=True)
    c.polyline([(12, 46), (25, 28), (33, 38), (40, 31), (52, 46)], 3.5)
    c.polyline(arc(41, 25, 4.5, 4.5, 0, 360, 32), 3.0)
    for k in range(8):
        a = math.radians(k * 45)
        c.segment((41 + 7.5 * math.cos(a), 25 + 7.5 * math.sin(a)),
                  (41 + 9.5 * math.cos(a), 25 + 9.5 * math.sin(a)), 2.2)


ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# Windows picks from these; 128 serves only the Linux icon theme.
ICO_SIZES = (16, 24, 32, 48, 64, 256)


def png_bytes(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def write(path, canvas):
    with open(path, "wb") as f:
        f.write(png_bytes(canvas.rgba(), canvas.size))


def write_ico(path, png_paths):
    """Packs PNG files into one icon file, each entry kept as PNG (Windows Vista and later)."""
    images = []
    for png in png_paths:
        with open(png, "rb") as f:
            images.append(f.read())
    offset = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    for data in images:
        width, height = struct.unpack(">II", data[16:24])  # from the IHDR chunk
        # A width or height of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(head + entries + b"".join(images))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, "buttons"), exist_ok=True)
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for name, draw in BUTTONS.items():
        c = Canvas(30, 30)
        draw(c)
        write(os.path.join(here, "buttons", name + ".png"), c)
    icon_path = os.path.join(here, "icons", "brivane-%d.png")
    for size in ICON_SIZES:
        c = Canvas(size, 64)
        icon(c)
        write(icon_path % size, c)
    write_ico(os.path.join(here, "icons", "brivane.ico"), [icon_path % size for size in ICO_SIZES])
    svg = SvgCanvas(64)
    icon(svg)
    with open(os.path.join(here, "icons", "brivane.svg"), "w", newline="\n") as f:
        f.write(svg.document())


if __name__ == "__main__":
    main()
