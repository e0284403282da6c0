#!/usr/bin/python3
"""Draws the demo skin and writes the matching u_client.ini skin sections.

The skin is one 24-bit BMP: the window background (600 x 420, rounded corners in the
transparent colour) on top, and below it the four pictures of each button and the
background and bar pictures of the progress bars. The layout below is the single source
for both the drawing and the configuration, so the two always agree.

Usage: make_skin.py OUT.bmp [--ini OUT.ini]   (the .ini holds the font, text, button and
bar sections; the [main] section is written by whoever lays out an installation)

Needs ImageMagick's convert (/usr/bin/convert) and the NanumGothic font.
"""
import argparse
import os
import shutil
import subprocess
import sys

WIDTH, HEIGHT = 600, 420
RADIUS = 18
TRANS = (255, 0, 255)
FONT = "NanumGothic"
FONT_BOLD = "NanumGothicBold"

# Window client coordinates, (x, y, width, height).
FRAME = (0, 0, 540, 44)           # drag area: the title band left of the X button
NOTICE = (20, 52, 560, 160)
TITLE = (22, 14, 500, 20)
TEXTS = {
    # section: (rect, align, font slot, colour)
    "title_text": (TITLE, "left", 1, (240, 244, 255)),
    "state_text": ((20, 222, 560, 20), "left", 2, (255, 214, 120)),
    "current_file_name_1_text": ((20, 248, 400, 16), "left", 3, (210, 220, 240)),
    "current_speed_1_text": ((430, 248, 150, 16), "right", 4, (150, 200, 255)),
    "current_file_name_2_text": ((20, 280, 400, 16), "left", 3, (210, 220, 240)),
    "current_speed_2_text": ((430, 280, 150, 16), "right", 4, (150, 200, 255)),
    "full_file_count_text": ((20, 312, 110, 18), "left", 5, (240, 244, 255)),
    "full_file_size_text": ((130, 312, 190, 18), "center", 6, (240, 244, 255)),
    "full_speed_text": ((320, 312, 130, 18), "center", 7, (150, 200, 255)),
    "full_remain_time_text": ((450, 312, 130, 18), "right", 8, (255, 214, 120)),
}
BARS = {
    # section: rect in the window
    "current_1_progress": (20, 266, 560, 8),
    "current_2_progress": (20, 298, 560, 8),
    "full_progress": (20, 334, 560, 14),
}
BUTTONS = {
    # section: (rect in the window, label)
    "option_button": ((20, 372, 84, 30), "옵션"),
    "file_check_button": ((110, 372, 84, 30), "파일 검사"),
    "homepage_button": ((200, 372, 84, 30), "홈페이지"),
    "cancel_button": ((330, 372, 84, 30), "취소"),
    "start_button": ((440, 366, 140, 40), "시작"),
    "x_button": ((556, 12, 26, 24), "X"),
}
STATES = ("normal", "over", "down", "disable")

BG_TOP, BG_BOTTOM = "#2f4370", "#151d33"
PANEL = "#1b2540"
BAND = "#24355c"
NOTICE_FRAME = "#0e1424"
TROUGH = "#0b1020"


def _sprite_rows():
    """Places every picture below the window: returns {key: (x, y, w, h)} and the sheet size."""
    places = {}
    y = HEIGHT
    for name, (rect, _label) in BUTTONS.items():
        w, h = rect[2], rect[3]
        for i, state in enumerate(STATES):
            places[(name, state)] = (i * w, y, w, h)
        y += h
    for name, rect in BARS.items():
        w, h = rect[2], rect[3]
        places[(name, "back")] = (0, y, w, h)
        places[(name, "bar")] = (w, y, w, h)
        y += h
    width = max(WIDTH, max(x + w for (x, _, w, _) in places.values()))
    return places, (width, y)


def layout():
    """Everything a test or the demo needs to know about the skin's geometry."""
    places, size = _sprite_rows()
    return {
        "size": size,
        "main_image": (0, 0, WIDTH, HEIGHT),
        "trans_color": TRANS,
        "radius": RADIUS,
        "frame_pos": FRAME,
        "notice_pos": NOTICE,
        "texts": TEXTS,
        "bars": BARS,
        "buttons": BUTTONS,
        "pictures": places,
    }


def _r(rect):
    return "(%d,%d,%d,%d)" % tuple(rect)


def _c(color):
    return "(%d,%d,%d)" % tuple(color)


def ini_sections():
    """The font, text, button and bar sections of u_client.ini for this skin."""
    places, _ = _sprite_rows()
    out = []
    sizes = {1: (-15, 700), 2: (-13, 700), 3: (-12, 400), 4: (-12, 400), 5: (-13, 400),
             6: (-13, 400), 7: (-13, 400), 8: (-13, 400), 9: (-12, 400), 10: (-12, 400)}
    for n in range(1, 11):
        size, weight = sizes[n]
        out.append("[font%d]\nname=NanumGothic\nsize=%d\nweight=%d\nitalic=0\nunderline=0\n"
                   "strikeout=0\n" % (n, size, weight))
    for name, (rect, align, slot, color) in TEXTS.items():
        out.append("[%s]\nshow=1\npos=%s\nalign=%s\nfont=font%d\ncolor=%s\n"
                   % (name, _r(rect), align, slot, _c(color)))
    for name, (rect, _label) in BUTTONS.items():
        lines = ["[%s]" % name, "show=1", "pos=%s" % _r(rect)]
        for state in STATES:
            lines.append("image_%s=%s" % (state, _r(places[(name, state)])))
        out.append("\n".join(lines) + "\n")
    for name, rect in BARS.items():
        out.append("[%s]\nshow=1\npos=%s\nimage_back=%s\nimage_bar=%s\nvertical=0\n"
                   % (name, _r(rect), _r(places[(name, "back")]), _r(places[(name, "bar")])))
    return "\n".join(out)


def _convert():
    for c in ("/usr/bin/convert", shutil.which("convert")):
        if c and os.path.exists(c):
            return c
    raise RuntimeError("ImageMagick convert not found")


def _draw_rect(x, y, w, h):
    return "%d,%d %d,%d" % (x, y, x + w - 1, y + h - 1)


def _button_state_style(name, state):
    """Fill, border and label colours of one button picture."""
    if name == "start_button":
        fills = {"normal": "#3f8cff", "over": "#63a4ff", "down": "#2a68c8", "disable": "#3a4660"}
    elif name == "x_button":
        fills = {"normal": BAND, "over": "#c0392b", "down": "#922b21", "disable": BAND}
    else:
        fills = {"normal": "#2c3b60", "over": "#3b5185", "down": "#1f2a45", "disable": "#242c40"}
    label = "#7c869c" if state == "disable" else "#ffffff"
    border = "#7fb0ff" if state == "over" else "#0c1220"
    return fills[state], border, label


def render(path):
    """Draws the skin into path (24-bit BMP)."""
    import tempfile
    places, (sw, sh) = _sprite_rows()
    cv = _convert()
    mg = "rgb(%d,%d,%d)" % TRANS
    with tempfile.TemporaryDirectory() as tmp:
        def t(name):
            return os.path.join(tmp, name)

        # Window background: gradient, title band, notice frame, bottom panel.
        subprocess.run([
            cv, "-size", "%dx%d" % (WIDTH, HEIGHT), "gradient:%s-%s" % (BG_TOP, BG_BOTTOM),
            "-fill", BAND, "-draw", "rectangle 0,0 %d,%d" % (WIDTH - 1, FRAME[3] - 1),
            "-fill", "#3a5590", "-draw", "line 0,%d %d,%d" % (FRAME[3], WIDTH - 1, FRAME[3]),
            "-fill", NOTICE_FRAME, "-draw",
            "rectangle %d,%d %d,%d" % (NOTICE[0] - 2, NOTICE[1] - 2,
                                       NOTICE[0] + NOTICE[2] + 1, NOTICE[1] + NOTICE[3] + 1),
            "-fill", "#8aa4d6", "-font", FONT, "-pointsize", "14",
            "-annotate", "+%d+%d" % (NOTICE[0] + 14, NOTICE[1] + 26), "공지사항",
            # The empty bars are part of the background: a bar only draws its filled share.
            ] + [a for (x, y, w, h) in BARS.values() for a in (
                "-fill", TROUGH, "-draw", "rectangle %s" % _draw_rect(x, y, w, h),
                "-fill", "#26324f", "-draw", "line %d,%d %d,%d" % (x, y + h, x + w - 1, y + h))] + [
            "-fill", PANEL, "-draw", "rectangle 0,%d %d,%d" % (358, WIDTH - 1, HEIGHT - 1),
            "-fill", "#33477a", "-draw", "line 0,%d %d,%d" % (358, WIDTH - 1, 358),
            t("bg.png")], check=True)
        # The outline, drawn without antialiasing so that no blended pixel escapes the cut.
        subprocess.run([
            cv, "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:black", "+antialias", "-fill", "white",
            "-draw", "roundrectangle 0,0 %d,%d %d,%d" % (WIDTH - 1, HEIGHT - 1, RADIUS, RADIUS),
            t("mask.png")], check=True)
        subprocess.run([
            cv, t("bg.png"), t("mask.png"), "-alpha", "off", "-compose", "CopyOpacity",
            "-composite", "-background", mg, "-alpha", "remove", "-alpha", "off",
            t("win.png")], check=True)

        sheet = [cv, "-size", "%dx%d" % (sw, sh), "xc:%s" % PANEL,
                 t("win.png"), "-geometry", "+0+0", "-composite"]
        # Button pictures, each drawn on the colour that lies behind the button.
        for name, (rect, label) in BUTTONS.items():
            behind = BAND if name == "x_button" else PANEL
            for state in STATES:
                x, y, w, h = places[(name, state)]
                fill, border, ink = _button_state_style(name, state)
                pts = 16 if name == "start_button" else (14 if name == "x_button" else 13)
                font = FONT_BOLD if name in ("start_button", "x_button") else FONT
                shift = "+1+1" if state == "down" else "+0+0"
                out = t("%s_%s.png" % (name, state))
                subprocess.run([
                    cv, "-size", "%dx%d" % (w, h), "xc:%s" % behind,
                    "-fill", fill, "-stroke", border, "-strokewidth", "1",
                    "-draw", "roundrectangle 0,0 %d,%d 6,6" % (w - 1, h - 1),
                    "-stroke", "none", "-fill", ink, "-font", font, "-pointsize", str(pts),
                    "-gravity", "center", "-annotate", shift, label, out], check=True)
                sheet += [out, "-geometry", "+%d+%d" % (x, y), "-composite"]
        # Progress bar pictures: a dark trough and a bright bar.
        for name, rect in BARS.items():
            bx, by, w, h = places[(name, "back")]
            x, y, _, _ = places[(name, "bar")]
            top, bottom = (("#7ee0a0", "#2fa866") if name == "full_progress"
                           else ("#8cc4ff", "#3f7fe0"))
            back, bar = t(name + "_back.png"), t(name + "_bar.png")
            subprocess.run([cv, "-size", "%dx%d" % (w, h), "xc:%s" % TROUGH, "-fill", "#26324f",
                            "-draw", "line 0,0 %d,0" % (w - 1), back], check=True)
            subprocess.run([cv, "-size", "%dx%d" % (w, h), "gradient:%s-%s" % (top, bottom),
                            bar], check=True)
            sheet += [back, "-geometry", "+%d+%d" % (bx, by), "-composite",
                      bar, "-geometry", "+%d+%d" % (x, y), "-composite"]
        sheet += ["-alpha", "off", "-type", "TrueColor", "BMP3:" + path]
        subprocess.run(sheet, check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--ini")
    a = ap.parse_args()
    render(a.out)
    if a.ini:
        with open(a.ini, "w", encoding="utf-8") as f:
            f.write(ini_sections())
    return 0


if __name__ == "__main__":
    sys.exit(main())
