#!/usr/bin/python3
"""Reference values for the diarisation front ends, written with numpy from the formulas alone.

  reference_features.py logmel-bank OUT            [128, 257] Slaney filterbank
  reference_features.py logmel IN A B OUT          log-mel rows [A, B) of the float32 samples IN
  reference_features.py fbank IN OUT               mean-normalised 80-bin fbank of IN

IN and OUT are raw little-endian float32 files.
"""
import sys

import numpy as np

F32 = np.float32


def bf16(values):
    bits = np.asarray(values, dtype=F32).view(np.uint32).astype(np.uint64)
    bits = (bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000
    return bits.astype(np.uint32).view(F32)


def slaney_bank():
    linear = 200.0 / 3
    brk = 1000.0 / linear
    step = np.log(6.4) / 27

    def mel(f):
        return f / linear if f < 1000 else brk + np.log(f / 1000) / step

    def hz(m):
        return linear * m if m < brk else 1000 * np.exp((m - brk) * step)

    top = mel(8000.0)
    edges = np.array([hz(i * top / 129) for i in range(130)])
    centres = np.arange(257) * 16000.0 / 512
    bank = np.zeros((128, 257), F32)
    for m in range(128):
        rising = (centres - edges[m]) / (edges[m + 1] - edges[m])
        falling = (edges[m + 2] - centres) / (edges[m + 2] - edges[m + 1])
        tri = np.maximum(0.0, np.minimum(rising, falling)).astype(F32)
        bank[m] = bf16(tri * F32(2.0 / (edges[m + 2] - edges[m])))
    return bank


def logmel(x, a, b):
    n = len(x)
    y = x.copy()
    y[1:] = (F32(-0.97) * x[:-1]) + x[1:]
    hann = np.zeros(512, F32)
    i = np.arange(400)
    hann[56:456] = bf16((0.5 - 0.5 * np.cos(i * (2 * np.pi) / 399)).astype(F32))
    rows = []
    for t in range(a, b):
        idx = 160 * t - 256 + np.arange(512)
        valid = (idx >= 0) & (idx < n)
        v = np.zeros(512, F32)
        v[valid] = y[idx[valid]]
        spectrum = np.fft.rfft((v * hann).astype(np.float64))
        rows.append(np.abs(spectrum) ** 2)
    energies = np.array(rows) @ slaney_bank().astype(np.float64).T
    return np.log(energies + 2.0 ** -24).astype(F32)


def fbank(x):
    frames = (len(x) - 400) // 160 + 1
    window = (0.54 - 0.46 * np.cos(2 * np.pi * np.arange(400) / 399)).astype(F32)

    def mel(f):
        return 1127.0 * np.log(1.0 + f / 700.0)

    low = mel(20.0)
    delta = (mel(8000.0) - low) / 81
    bins = mel(31.25 * np.arange(256))
    filters = np.zeros((80, 256))
    for j in range(80):
        left, centre, right = low + j * delta, low + (j + 1) * delta, low + (j + 2) * delta
        up = (bins > left) & (bins <= centre)
        down = (bins > centre) & (bins < right)
        filters[j, up] = (bins[up] - left) / (centre - left)
        filters[j, down] = (right - bins[down]) / (right - centre)
    out = np.zeros((frames, 80))
    for t in range(frames):
        v = x[160 * t:160 * t + 400].astype(np.float64) * 32768.0
        v -= v.mean()
        v = np.concatenate(([v[0] - 0.97 * v[0]], v[1:] - 0.97 * v[:-1])) * window
        power = np.abs(np.fft.fft(v, 512)[:256]) ** 2
        out[t] = np.log(np.maximum(filters @ power, 1.1920929e-7))
    return (out - out.mean(axis=0)).astype(F32)


def main(args):
    if args[0] == "logmel-bank":
        slaney_bank().tofile(args[1])
    elif args[0] == "logmel":
        x = np.fromfile(args[1], dtype=F32)
        logmel(x, int(args[2]), int(args[3])).tofile(args[4])
    elif args[0] == "fbank":
        fbank(np.fromfile(args[1], dtype=F32)).tofile(args[2])
    else:
        sys.exit("unknown mode " + args[0])


if __name__ == "__main__":
    main(sys.argv[1:])
