"""Reference bytes of the pixel formulas of Image::transform, computed in
IEEE single precision with numpy in the written order of operations.

usage: transform_oracle.py
Prints, one per line, as hex:
  linear SCALE BIAS <256 bytes>     scale and bias of linear colour bytes
  srgb SCALE BIAS <256 bytes>       the same with the sRGB re-encoding
  normal INVERT <65536 x 3 bytes>   R, G, B of reconstructed normals, index G*256+R
"""
import numpy as np

f32 = np.float32
np.seterr(all="ignore")


def to_byte(v):
    v = v.astype(f32)
    v = np.where(v < f32(0), f32(0), v)
    v = np.where(v > f32(1), f32(1), v)
    v = (v * f32(255)).astype(f32) + f32(0.5)
    v = np.where(np.isnan(v), f32(0), v)
    return np.trunc(v).astype(np.uint8)


def pow_approx(x):
    x = x.astype(f32)
    b = x.view(np.uint32)
    y = b.astype(f32) * f32(1.1920928955078125e-07)
    m = ((b & np.uint32(0x007FFFFF)) | np.uint32(0x3F000000)).view(f32)
    l = y - f32(124.22552) - f32(1.4980303) * m - f32(1.72588) / (f32(0.35208872) + m)
    p = l * f32(0.41666666)
    q = np.fmax(p, f32(-126.0))
    w = np.trunc(q)
    z = q - w
    z = np.where(p < f32(0), z + f32(1), z).astype(f32)
    v = (q + f32(121.274055) + f32(27.728024) / (f32(4.8425255) - z) - f32(1.4901291) * z) * f32(8388608)
    v = v.astype(np.float64)
    out = np.where(np.isnan(v), 0, np.clip(np.trunc(v), 0, 4294967295)).astype(np.uint32)
    return out.view(f32)


c = np.arange(256, dtype=f32)
for scale, bias in ((1.0, 0.0), (2.0, 0.0), (0.5, 0.25), (1.5, -0.1), (3.0, 0.75)):
    x = c / f32(255) * f32(scale) + f32(bias)
    print("linear", scale, bias, to_byte(x).tobytes().hex())
    e = np.where(x <= f32(0.0031308), f32(12.92) * x, f32(1.055) * pow_approx(x) - f32(0.055))
    print("srgb", scale, bias, to_byte(e).tobytes().hex())

g, r = np.meshgrid(np.arange(256, dtype=f32), np.arange(256, dtype=f32), indexing="ij")
r, g = r.ravel(), g.ravel()
for invert in (0, 1):
    x = r / f32(255) * f32(2) - f32(1)
    y = g / f32(255) * f32(2) - f32(1)
    z = np.sqrt(f32(1) - np.minimum(x * x + y * y, f32(1)))
    if invert:
        y = -y
    n = np.sqrt(x * x + y * y + z * z)
    big = n > f32(1.1920929e-07)
    x, y, z = np.where(big, x / n, x), np.where(big, y / n, y), np.where(big, z / n, z)
    out = np.stack([to_byte(x * f32(0.5) + f32(0.5)), to_byte(y * f32(0.5) + f32(0.5)),
                    to_byte(z * f32(0.5) + f32(0.5))], axis=1)
    print("normal", invert, out.tobytes().hex())
