"""Pixels of the virtual display's root window, read through Xlib (32 bits per pixel, BGRX)."""
import ctypes
import struct
import subprocess
import zlib


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("cannot open the display")
        self.root = self.x.XDefaultRootWindow(self.display)
        for name in ("XDefaultScreen", "XDisplayWidth", "XDisplayHeight"):
            getattr(self.x, name).restype = ctypes.c_int
        self.x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        self.x.XDisplayWidth.argtypes = self.x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]

    def size(self):
        """(width, height) of the screen."""
        number = self.x.XDefaultScreen(self.display)
        return self.x.XDisplayWidth(self.display, number), self.x.XDisplayHeight(self.display, number)

    def grab(self, box):
        """The pixels of (x, y, width, height), row after row, 4 bytes each."""
        x, y, w, h = box
        image = self.x.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        try:
            row = image.contents.bytes_per_line
            data = ctypes.string_at(image.contents.data, row * h)
            return bytes(b"".join(data[r * row:r * row + w * 4] for r in range(h)))
        finally:
            self.x.XFree(image.contents.data)
            self.x.XFree(image)

    def share_of(self, box, rgb, tolerance=8):
        """The share of the box's pixels within a small difference of the colour."""
        pixels = self.grab(box)
        r, g, b = rgb
        close = sum(1 for i in range(0, len(pixels), 4)
                    if abs(pixels[i + 2] - r) <= tolerance and abs(pixels[i + 1] - g) <= tolerance
                    and abs(pixels[i] - b) <= tolerance)
        return close / max(len(pixels) // 4, 1)


def window_origin(pid, name="^Tamberlo"):
    """Screen position of the first visible window of the process whose title matches name."""
    from webdriver import wait_for
    ids = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name],
                                          capture_output=True, text=True).stdout.split(), 20, "the window")
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    return int(values["X"]), int(values["Y"])


def save_png(path, width, height, pixels):
    """Writes pixels as grab() returns them (BGRX rows) as an RGB PNG file."""
    rows = b"".join(b"\0" + bytes(v for i in range(r * width * 4, (r + 1) * width * 4, 4)
                                    for v in (pixels[i + 2], pixels[i + 1], pixels[i]))
                    for r in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
