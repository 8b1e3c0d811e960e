#!/usr/bin/env python3
"""Writes the theme images under src/gui/theme/ (resource path ":/client/theme/").

The SVG files are drawn here; the PNG bitmaps are rendered from them with
rsvg-convert (Debian package librsvg2-bin). Both are committed, so a build needs
neither this script nor rsvg-convert: run it again after changing a drawing.

Layout below the theme folder:
  colored/  the application icon, the state images, the folder state and
            user-status images and the account wizard's logos
  white/    state images for a dark tray and monochrome icons for dark backgrounds
  black/    the same for a light tray and light backgrounds
  *.svg     monochrome icons that the windows recolour for their palette

Usage: scripts/generate-theme-images.py [THEME_DIR]
"""

import math
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
THEME_DIR = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "src", "gui", "theme")

STATE_SIZES = [16, 32, 64, 128, 256]
APP_ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512, 1024]


def svg(body, size=16, width=None, height=None):
    w = width or size
    h = height or size
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n{body}\n</svg>\n')


def stroked(paths, color, width=1.5):
    return (f'<g fill="none" stroke="{color}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round">\n{paths}\n</g>')


def dot(cx, cy, r, color):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{color}"/>'


def p(d):
    return f'<path d="{d}"/>'


def circle(cx, cy, r):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}"/>'


def gear_path(cx=8, cy=8, teeth=8, outer=7, inner=5.4):
    points = []
    step = 2 * math.pi / teeth
    for i in range(teeth):
        a = i * step - math.pi / 2
        for da, r in ((-0.22, inner), (-0.13, outer), (0.13, outer), (0.22, inner)):
            points.append((cx + r * math.cos(a + da * step * 2.2), cy + r * math.sin(a + da * step * 2.2)))
    return "M" + "L".join(f"{x:.2f} {y:.2f}" for x, y in points) + "Z"


# Glyphs of the state images, drawn inside a circle of radius 7.5 around (8, 8).
SYNC_ARROWS = ("M11.6 6.1A4 4 0 0 0 4.6 5.6 M4.1 3.4v2.5h2.5 "
               "M4.4 9.9A4 4 0 0 0 11.4 10.4 M11.9 12.6v-2.5h-2.5")
STATE_GLYPHS = {
    "ok": p("M4.7 8.3l2.2 2.2 4.4-4.7"),
    "sync": p(SYNC_ARROWS),
    "pause": p("M6.2 5v6M9.8 5v6"),
    "warning": p("M8 4.2v4.6") + circle(8, 11.3, 0.3),
    "error": p("M5.4 5.4l5.2 5.2M10.6 5.4l-5.2 5.2"),
    "offline": p("M5.3 11h5.4a2.2 2.2 0 0 0 .3-4.4 3 3 0 0 0-5.8.6A1.9 1.9 0 0 0 5.3 11z") + p("M3.8 3.8l8.4 8.4"),
}
STATE_COLORS = {
    "ok": "#46ba61",
    "sync": "#0082c9",
    "pause": "#6c7a89",
    "warning": "#e9a300",
    "error": "#e9322d",
    "offline": "#8c8c8c",
}


def colored_state(name):
    return svg(dot(8, 8, 7.5, STATE_COLORS[name]) + "\n" + stroked(STATE_GLYPHS[name], "#ffffff", 1.6))


def mono_state(name, color):
    return svg(stroked(circle(8, 8, 6.9), color, 1.2) + "\n" + stroked(STATE_GLYPHS[name], color, 1.6))


# Folder state images: the glyph in its colour, without the disc.
def folder_state(name):
    color = STATE_COLORS[name]
    if name == "warning":
        return svg(f'<path d="M8 1.2L15.2 14H.8z" fill="{color}" stroke="{color}" stroke-width="1" stroke-linejoin="round"/>\n'
                   + stroked(p("M8 5.4v4") + circle(8, 11.9, 0.25), "#ffffff", 1.6))
    if name == "error":
        return colored_state(name)
    scale = {"ok": 1.25, "sync": 1.3, "pause": 1.3, "offline": 1.3}[name]
    return svg(f'<g transform="translate(8 8) scale({scale}) translate(-8 -8)">\n'
               + stroked(STATE_GLYPHS[name], color, 1.8 if name != "pause" else 2.4) + "\n</g>")


USER_STATUS = {
    "user-status-online": dot(8, 8, 7, "#49b382"),
    "user-status-away": '<path d="M10.2 1.4A6.8 6.8 0 1 0 14.6 10.6 5.4 5.4 0 0 1 10.2 1.4z" fill="#f4a331"/>',
    "user-status-busy": dot(8, 8, 7, "#db0606"),
    "user-status-dnd": dot(8, 8, 7, "#db0606") + "\n" + stroked(p("M4.3 8h7.4"), "#ffffff", 2),
    "user-status-invisible": stroked(circle(8, 8, 5.8), "#8c8c8c", 2.4),
}


def bordered(inner):
    """A glyph of the 16-pixel grid shrunk into a ring."""
    return circle(8, 8, 7) + f'\n<g transform="translate(8 8) scale(0.62) translate(-8 -8)">{inner}</g>'


PENCIL = p("M10.6 2.4l3 3L6 13H3v-3z") + p("M9 4l3 3")
TRASH = p("M2.5 4.5h11") + p("M6 4.5V2.5h4v2") + p("M4.2 4.5l.8 9.2h6l.8-9.2") + p("M6.8 7v4.2M9.2 7v4.2")
BUBBLE = p("M2.5 3h11v7.5h-6l-3.2 3v-3H2.5z")
PERSON = circle(8, 5, 2.8) + p("M2.8 14.2c0-3 2.3-4.8 5.2-4.8s5.2 1.8 5.2 4.8")

# Monochrome user-interface icons: name -> (stroked drawing, filled drawing).
UI_ICONS = {
    "account": (circle(8, 8, 6.8) + circle(8, 6.4, 2.3) + p("M4 12.7c.9-1.8 2.2-2.7 4-2.7s3.1.9 4 2.7"), ""),
    "activity": (p("M1.5 8.5h3l2-5.5 3 10 2-4.5h3"), ""),
    "add": (p("M8 2.5v11M2.5 8h11"), ""),
    "add-bordered": (bordered(p("M8 2.5v11M2.5 8h11")), ""),
    "advanced": (p("M1.8 4h12.4M1.8 8h12.4M1.8 12h12.4"), dot(5, 4, 1.7, "C") + dot(11, 8, 1.7, "C") + dot(6.5, 12, 1.7, "C")),
    "backup": (p("M2.6 8.4A5.5 5.5 0 1 0 4.2 4.1") + p("M1.8 2.6l.4 2.9 2.9-.4") + p("M8 5v3.3l2.3 1.5"), ""),
    "bell": (p("M3.8 11.4V7.2a4.2 4.2 0 0 1 8.4 0v4.2l1.4 1.4H2.4z") + p("M6.5 14.2a1.6 1.6 0 0 0 3 0"), ""),
    "bm-assistant-app": ("", '<path fill="C" d="M7 1.5l1.4 4.1 4.1 1.4-4.1 1.4L7 12.5 5.6 8.4 1.5 7l4.1-1.4z"/>'
                         '<path fill="C" d="M12.5 9.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z"/>'),
    "calendar": ('<rect x="2" y="3" width="12" height="11" rx="1.5"/>' + p("M2 6.6h12M5 1.6v2.8M11 1.6v2.8"), ""),
    "change": (PENCIL, ""),
    "change-bordered": (bordered(PENCIL), ""),
    "clear": (circle(8, 8, 6.8) + p("M5.6 5.6l4.8 4.8M10.4 5.6l-4.8 4.8"), ""),
    "close": (p("M3.5 3.5l9 9M12.5 3.5l-9 9"), ""),
    "comment": (BUBBLE, ""),
    "convert_to_text": (p("M2 3.5h12M2 6.5h12M2 9.5h12M2 12.5h7"), ""),
    "delete": (TRASH, ""),
    "delete-bordered": (bordered(TRASH), ""),
    "edit": (p("M2.5 14h11") + p("M10 1.8l2.6 2.6L6 11H3.4V8.4z"), ""),
    "email": ('<rect x="1.6" y="3.4" width="12.8" height="9.2" rx="1.2"/>' + p("M2.2 4.4L8 8.8l5.8-4.4"), ""),
    "error": (circle(8, 8, 6.8) + p("M5.7 5.7l4.6 4.6M10.3 5.7l-4.6 4.6"), ""),
    "external": (p("M12.5 9.2v4.3h-10v-10h4.3") + p("M9.5 2.5h4v4M13.5 2.5L7.4 8.6"), ""),
    "folder": (p("M1.6 3.4h4.5l1.6 1.6h6.7v8.6H1.6z"), ""),
    "info": (circle(8, 8, 6.8) + p("M8 7.2v4.4"), dot(8, 4.8, 0.95, "C")),
    "korrin": ('<rect x="1.8" y="2.2" width="12.4" height="11.6" rx="1.4"/>' + p("M6 2.2v11.6M10 2.2v11.6"),
               '<rect x="2.8" y="4" width="2.2" height="2" fill="C"/><rect x="7" y="4" width="2" height="4" fill="C"/>'),
    "lock": ('<rect x="3" y="7" width="10" height="7.2" rx="1.2"/>' + p("M5 7V5a3 3 0 0 1 6 0v2"), ""),
    "lock-broken": ('<rect x="3" y="7" width="10" height="7.2" rx="1.2"/>' + p("M5 7V5a3 3 0 0 1 5.8-1.1") + p("M8 9.6v2"), ""),
    "lock-https": ('<rect x="3" y="7" width="10" height="7.2" rx="1.2"/>' + p("M5 7V5a3 3 0 0 1 6 0v2") + p("M5.8 10.6l1.5 1.5 2.9-2.9"), ""),
    "magnifying-glass": (circle(6.8, 6.8, 4.6) + p("M10.2 10.2l4.2 4.2"), ""),
    "more": ("", dot(3, 8, 1.5, "C") + dot(8, 8, 1.5, "C") + dot(13, 8, 1.5, "C")),
    "more-apps": ("", "".join(f'<rect x="{x}" y="{y}" width="3.2" height="3.2" rx="0.8" fill="C"/>'
                              for y in (1.6, 6.4, 11.2) for x in (1.6, 6.4, 11.2))),
    "pause": ("", '<rect x="3.6" y="2.5" width="3" height="11" rx="0.8" fill="C"/>'
                  '<rect x="9.4" y="2.5" width="3" height="11" rx="0.8" fill="C"/>'),
    "play": ("", '<path d="M4.4 2.4v11.2l9.2-5.6z" fill="C" stroke="C" stroke-width="1" stroke-linejoin="round"/>'),
    "public": (p("M6.9 9.1a2.6 2.6 0 0 1 0-3.7l2-2a2.6 2.6 0 0 1 3.7 3.7l-1 1")
               + p("M9.1 6.9a2.6 2.6 0 0 1 0 3.7l-2 2a2.6 2.6 0 0 1-3.7-3.7l1-1"), ""),
    "reply": (p("M6.4 3.6L2.4 7.6l4 4") + p("M2.6 7.6h6.6a4.4 4.4 0 0 1 4.4 4.4v1"), ""),
    "search": (circle(6.8, 6.8, 4.6) + p("M10.2 10.2l4.2 4.2"), ""),
    "settings": (f'<path d="{gear_path()}"/>' + circle(8, 8, 2.2), ""),
    "user": (PERSON, ""),
    "vocle-bordered": (bordered(BUBBLE), ""),
    "warning": (p("M8 1.8L14.6 13.6H1.4z") + p("M8 6.2v3.6"), dot(8, 11.6, 0.95, "C")),
    "wizard-groupware": (circle(5.6, 5.2, 2.3) + p("M1.2 13.6c0-2.6 1.9-4.2 4.4-4.2s4.4 1.6 4.4 4.2")
                         + p("M10.4 3.2a2.3 2.3 0 1 1 .6 4.3M11.6 9.5c1.9.3 3.2 1.8 3.2 4.1"), ""),
    "wizard-vocle": (p("M8 2.3c3.4 0 6.1 2.2 6.1 5s-2.7 5-6.1 5c-.8 0-1.5-.1-2.2-.3L2.6 13.7l.9-2.8C2.5 10 1.9 8.7 1.9 7.3c0-2.8 2.7-5 6.1-5z"), ""),
}


def ui_icon(name, color):
    strokes, fills = UI_ICONS[name]
    parts = []
    if strokes:
        parts.append(stroked(strokes, color))
    if fills:
        parts.append(fills.replace('"C"', f'"{color}"'))
    return svg("\n".join(parts))


# The application icon: a white quill over the hills of a moor.
APP_ICON = svg("""<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#1aa3e8"/>
<stop offset="1" stop-color="#005f94"/>
</linearGradient>
</defs>
<rect width="256" height="256" rx="56" fill="url(#sky)"/>
<path d="M0 184C40 160 84 158 128 172S212 186 256 164V200a56 56 0 0 1-56 56H56A56 56 0 0 1 0 200z" fill="#ffffff" fill-opacity="0.22"/>
<path d="M0 214C52 192 100 196 150 206S220 210 256 196v4a56 56 0 0 1-56 56H56A56 56 0 0 1 0 200z" fill="#ffffff" fill-opacity="0.35"/>
<path d="M70 196C82 138 124 74 206 40C196 104 150 166 78 200z" fill="#ffffff"/>
<path d="M60 214L186 70" fill="none" stroke="#0077b8" stroke-width="7" stroke-linecap="round"/>
<path d="M60 214L74 198" fill="none" stroke="#ffffff" stroke-width="7" stroke-linecap="round"/>""", size=256)

# The account wizard's logo: the application's mark beside a line of hills.
WIZARD_LOGO = svg("""<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#1aa3e8"/>
<stop offset="1" stop-color="#005f94"/>
</linearGradient>
</defs>
<g transform="translate(14 14) scale(0.28125)">
<rect width="256" height="256" rx="56" fill="url(#sky)"/>
<path d="M70 196C82 138 124 74 206 40C196 104 150 166 78 200z" fill="#ffffff"/>
<path d="M60 214L186 70" fill="none" stroke="#0077b8" stroke-width="7" stroke-linecap="round"/>
</g>
<path d="M100 62c14-10 26-10 40-2s26 8 46-4" fill="none" stroke="#0082c9" stroke-width="6" stroke-linecap="round"/>
<path d="M100 44c14-10 26-10 40-2s26 8 46-4" fill="none" stroke="#46ba61" stroke-width="6" stroke-linecap="round"/>""",
                  width=200, height=100)

# The server family's logo, shown by an unbranded build.
SERVER_LOGO = svg("""<g fill="none" stroke="#0082c9" stroke-width="9">
<circle cx="100" cy="50" r="20"/>
<circle cx="52" cy="50" r="12"/>
<circle cx="148" cy="50" r="12"/>
</g>""", width=200, height=100)


def write(path, text):
    full = os.path.join(THEME_DIR, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def render(svg_path, png_path, width, height=None):
    subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height or width),
                    "-o", os.path.join(THEME_DIR, png_path), os.path.join(THEME_DIR, svg_path)], check=True)


def main():
    if not shutil.which("rsvg-convert"):
        sys.exit("rsvg-convert is missing (Debian package librsvg2-bin)")

    write("colored/quillmoor-icon.svg", APP_ICON)
    for size in APP_ICON_SIZES:
        render("colored/quillmoor-icon.svg", f"colored/quillmoor-icon-{size}.png", size)

    for name in STATE_GLYPHS:
        flavours = {"colored": colored_state(name), "white": mono_state(name, "#ffffff"), "black": mono_state(name, "#000000")}
        for flavour, text in flavours.items():
            write(f"{flavour}/state-{name}.svg", text)
            for size in STATE_SIZES:
                render(f"{flavour}/state-{name}.svg", f"{flavour}/state-{name}-{size}.png", size)
        write(f"colored/{name}.svg", folder_state(name))

    for name, body in USER_STATUS.items():
        write(f"colored/{name}.svg", svg(body))

    write("colored/wizard_logo.svg", WIZARD_LOGO)
    render("colored/wizard_logo.svg", "colored/wizard_logo.png", 200, 100)
    render("colored/wizard_logo.svg", "colored/wizard_logo@2x.png", 400, 200)
    write("colored/wizard-brightmere.svg", SERVER_LOGO)
    render("colored/wizard-brightmere.svg", "colored/wizard-brightmere.png", 200, 100)
    render("colored/wizard-brightmere.svg", "colored/wizard-brightmere@2x.png", 400, 200)
    os.remove(os.path.join(THEME_DIR, "colored/wizard-brightmere.svg"))

    for name in UI_ICONS:
        write(f"{name}.svg", ui_icon(name, "#000000"))
        write(f"black/{name}.svg", ui_icon(name, "#000000"))
        write(f"white/{name}.svg", ui_icon(name, "#ffffff"))


if __name__ == "__main__":
    main()
