"""What the tests under Xvfb share: a private X display, xdotool, and root-window screenshots."""
import os
import subprocess

from .result import need


def need_x(*more):
    """Xvfb, xdotool and ImageMagick (screenshots), and the tools in more, or a skip."""
    need("Xvfb", "xdotool", "import", "convert", *more)


def start_x(procs):
    """Starts Xvfb on a free display number; its process goes into procs. The DISPLAY value."""
    r, w = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        ch = os.read(r, 1)
        if not ch:
            break
        num += ch
    os.close(r)
    procs.append(x)
    return ":" + num.decode().strip()


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10).stdout.strip()


def screenshot(folder, name):
    """The root window saved as folder/name.png; (png path, width, height, RGB bytes)."""
    png = os.path.join(folder, name + ".png")
    subprocess.run(["import", "-window", "root", png], check=True, timeout=30)
    ppm = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    # P6 header: magic, width, height, max value.
    parts = ppm.split(b"\n", 3)
    w, h = map(int, parts[1].split())
    return png, w, h, parts[3]
