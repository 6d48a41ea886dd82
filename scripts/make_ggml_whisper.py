#!/usr/bin/python3
"""Writes a synthetic Whisper model in ggml's file format with random weights, plus reference
values computed here with numpy for the engine's tests to compare against.

Layout of OUT_DIR:
  model.bin          the ggml file
  ref/<tensor>.f32   each tensor's values as little-endian f32, in ggml element order
  mel_input.f32      a test signal, 16 kHz mono f32
  mel_ref.f32        its log-mel spectrogram [n_mels][n_frames], f32
  encoder_ref.f32    the audio encoder's output [n_audio_ctx][n_audio_state] for the first
                     2 * n_audio_ctx frames of mel_ref.f32, f32
  decoder_tokens.i32 a short token sequence (sot, language, task, two text tokens), i32
  decoder_logits_ref.f32  the decoder's logits [n_vocab] after those tokens with
                     encoder_ref.f32 as the audio, f32; keys and values rounded to halves, and
                     for quantised models the last norm in the engine's 8-bit activations
  lang_probs_ref.f32 language probabilities (multilingual models) from the first token's
                     logits on the same audio, one per language of the model, f32

With --script the model is not random (its tensors still take the --ftype's types): every weight
is zero except the layer norms, the token embedding rows of the scripted tokens and the decoder's
positional embedding, which make the decoder emit a fixed token for each position whatever the
audio. Position p emits the token the script gives it and <|endoftext|> elsewhere; the script
reads "START:TOK,TOK,...;START:..." with TOK a token id, "eot", "nosp", or "tsN" (the timestamp
token N * 0.02 s).
"""
import math
import argparse
import os
import struct

import numpy as np

GGML_MAGIC = 0x67676D6C
QNT_VERSION = 2
# ftype (file-wide) -> (ggml type id of the 2-D weights, name)
FTYPES = {
    "f32": (0, 0),
    "f16": (1, 1),
    "q4_0": (2, 2),
    "q4_1": (3, 3),
    "q8_0": (7, 8),
    "q5_0": (8, 6),
    "q5_1": (9, 7),
}
TYPE_F32, TYPE_F16 = 0, 1
QK = 32
SAMPLE_RATE, N_FFT, HOP, CHUNK_SAMPLES = 16000, 400, 160, 16000 * 30


def layout(h):
    """(name, shape in ggml ne order) of every tensor, in the order the converter writes them."""
    out = []
    a, t = h["n_audio_state"], h["n_text_state"]

    def block(prefix, s, cross):
        out.extend([
            (prefix + "mlp_ln.weight", [s]), (prefix + "mlp_ln.bias", [s]),
            (prefix + "mlp.0.weight", [s, 4 * s]), (prefix + "mlp.0.bias", [4 * s]),
            (prefix + "mlp.2.weight", [4 * s, s]), (prefix + "mlp.2.bias", [s]),
        ])
        for att in (["attn", "cross_attn"] if cross else ["attn"]):
            p = prefix + att
            out.extend([
                (p + "_ln.weight", [s]), (p + "_ln.bias", [s]),
                (p + ".query.weight", [s, s]), (p + ".query.bias", [s]),
                (p + ".key.weight", [s, s]),
                (p + ".value.weight", [s, s]), (p + ".value.bias", [s]),
                (p + ".out.weight", [s, s]), (p + ".out.bias", [s]),
            ])

    out.append(("encoder.positional_embedding", [a, h["n_audio_ctx"]]))
    out.append(("encoder.conv1.weight", [3, h["n_mels"], a]))
    out.append(("encoder.conv1.bias", [1, a]))
    out.append(("encoder.conv2.weight", [3, a, a]))
    out.append(("encoder.conv2.bias", [1, a]))
    out.append(("encoder.ln_post.weight", [a]))
    out.append(("encoder.ln_post.bias", [a]))
    for i in range(h["n_audio_layer"]):
        block(f"encoder.blocks.{i}.", a, False)
    out.append(("decoder.positional_embedding", [t, h["n_text_ctx"]]))
    out.append(("decoder.token_embedding.weight", [t, h["n_vocab"]]))
    out.append(("decoder.ln.weight", [t]))
    out.append(("decoder.ln.bias", [t]))
    for i in range(h["n_text_layer"]):
        block(f"decoder.blocks.{i}.", t, True)
    return out


def tensor_type(name, shape, weight_type, quantised_positions=False):
    """The converter keeps 1-D tensors, conv biases and positional embeddings in f32, conv
    weights in f16 (f32 for an f32 model); the quantiser only touches 2-D tensors. Other tools
    store the positional embeddings in the weights' type (`quantised_positions`)."""
    if len(shape) < 2 or name.endswith("conv1.bias") or name.endswith("conv2.bias") \
            or ("positional_embedding" in name and not quantised_positions):
        return TYPE_F32
    if len(shape) == 3:
        return TYPE_F32 if weight_type == TYPE_F32 else TYPE_F16
    return weight_type


def random_halves(rng, n, scale):
    return (rng.standard_normal(n) * scale).astype(np.float16)


# Multiplies the random f16 values and the quantised blocks' scales and minimums (--weight-scale).
WEIGHT_SCALE = 1.0


def encode(rng, type_id, n, special_halves=True):
    """Random data of n values in ggml type `type_id`: (bytes, reference f32 values)."""
    if type_id == TYPE_F32:
        v = rng.standard_normal(n).astype("<f4")
        return v.tobytes(), v
    if type_id == TYPE_F16:
        v = random_halves(rng, n, 0.5 * WEIGHT_SCALE)
        # Subnormals, the largest finite value and signed zero exercise the half conversion.
        specials = np.array([0x0001, 0x03FF, 0x8001, 0x7BFF, 0xFBFF, 0x8000, 0x0400],
                            dtype="<u2").view(np.float16)
        k = min(n, len(specials)) if special_halves else 0
        v[:k] = specials[:k]
        return v.astype("<f2").tobytes(), v.astype(np.float32)
    nb = n // QK
    # Every type holds weights of the same size: the 4-bit types in half the 5-bit ones' steps
    # (twice the scale), q8_0 in eight times as many (an eighth).
    steps = {8: 8.0, 2: 0.5, 3: 0.5}.get(type_id, 1.0)
    d = random_halves(rng, nb, 0.05 / steps * WEIGHT_SCALE)
    df = d.astype(np.float32)[:, None]
    if type_id == 8:  # q8_0: d, 32 x int8
        q = rng.integers(-128, 128, size=(nb, QK), dtype=np.int8)
        rec = np.zeros(nb, dtype=[("d", "<f2"), ("q", "i1", QK)])
        rec["d"], rec["q"] = d, q
        return rec.tobytes(), (q.astype(np.float32) * df).reshape(-1)
    qs = rng.integers(0, 256, size=(nb, QK // 2), dtype=np.uint8)
    low, high = (qs & 0x0F).astype(np.int32), (qs >> 4).astype(np.int32)
    nibbles = np.concatenate([low, high], axis=1)  # value j: low nibble j, value j+16: high
    if type_id in (6, 7):
        qh = rng.integers(0, 2**32, size=nb, dtype=np.uint32)
        bits = ((qh[:, None] >> np.arange(QK, dtype=np.uint32)[None, :]) & 1).astype(np.int32)
        nibbles = nibbles | (bits << 4)
    if type_id == 2:  # q4_0
        rec = np.zeros(nb, dtype=[("d", "<f2"), ("qs", "u1", 16)])
        rec["d"], rec["qs"] = d, qs
        return rec.tobytes(), ((nibbles - 8).astype(np.float32) * df).reshape(-1)
    if type_id == 6:  # q5_0
        rec = np.zeros(nb, dtype=[("d", "<f2"), ("qh", "<u4"), ("qs", "u1", 16)])
        rec["d"], rec["qh"], rec["qs"] = d, qh, qs
        return rec.tobytes(), ((nibbles - 16).astype(np.float32) * df).reshape(-1)
    # A quantiser writes d = (max - min) / (levels - 1) > 0 and m = min; trained weights are
    # centred, so min is about -max: m near -d (levels - 1) / 2, the codes' middle at zero.
    # (Independent random minimums would give every block a mean of about levels / 2 d, an
    # offset no trained model has, which the products then carry in every output.)
    d = np.abs(d)
    df = d.astype(np.float32)[:, None]
    middle = 15.5 if type_id == 7 else 7.5
    m = (-df[:, 0] * middle * (1 + 0.05 * rng.standard_normal(nb))).astype(np.float16)
    mf = m.astype(np.float32)[:, None]
    values = (nibbles.astype(np.float32) * df + mf).reshape(-1)
    if type_id == 3:  # q4_1
        rec = np.zeros(nb, dtype=[("d", "<f2"), ("m", "<f2"), ("qs", "u1", 16)])
        rec["d"], rec["m"], rec["qs"] = d, m, qs
    else:  # q5_1
        rec = np.zeros(nb, dtype=[("d", "<f2"), ("m", "<f2"), ("qh", "<u4"), ("qs", "u1", 16)])
        rec["d"], rec["m"], rec["qh"], rec["qs"] = d, m, qh, qs
    return rec.tobytes(), values


def mel_filters(n_mels):
    """Triangular filters on the Slaney mel scale with area normalisation, [n_mels][201]."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        log = 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log, lin)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        lin = m * (200.0 / 3)
        log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, log, lin)

    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    weights = np.zeros((n_mels, N_FFT // 2 + 1))
    for i in range(n_mels):
        lo, c, hi = edges[i], edges[i + 1], edges[i + 2]
        up = (fft_freqs - lo) / (c - lo)
        down = (hi - fft_freqs) / (hi - c)
        weights[i] = np.maximum(0, np.minimum(up, down)) * (2.0 / (hi - lo))
    return weights.astype(np.float32)


def log_mel(samples, filters):
    """Whisper's front end in float64: reflect 200 at the start, zeros at the end."""
    x = samples.astype(np.float64)
    pad = N_FFT // 2
    head = x[1:pad + 1][::-1]
    padded = np.concatenate([head, x, np.zeros(pad + CHUNK_SAMPLES)])
    n_frames = (len(padded) - N_FFT) // HOP
    window = 0.5 * (1 - np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT))
    idx = np.arange(N_FFT)[None, :] + HOP * np.arange(n_frames)[:, None]
    spectrum = np.fft.rfft(padded[idx] * window, axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    mel = filters.astype(np.float64) @ power.T
    mel = np.log10(np.maximum(mel, 1e-10))
    mel = np.maximum(mel, mel.max() - 8.0)
    return ((mel + 4.0) / 4.0).astype(np.float32)


def test_signal(seconds, rng):
    t = np.arange(int(seconds * SAMPLE_RATE)) / SAMPLE_RATE
    chirp = np.sin(2 * np.pi * (200 * t + 900 * t * t))
    tone = 0.3 * np.sin(2 * np.pi * 440 * t)
    noise = 0.01 * rng.standard_normal(len(t))
    return (0.5 * chirp + tone + noise).astype(np.float32)


def vocab_words(n_words):
    words = [bytes([i]) for i in range(min(n_words, 256))]
    words += [f"tok{i}".encode() for i in range(256, n_words)]
    return words


def gelu(x):
    return 0.5 * x * (1.0 + np.vectorize(math.erf)(x / math.sqrt(2.0)))


def layer_norm(x, g, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * g + b


def conv3(x, w, b, stride):
    """x [channels][time], w [out][channels][3]; padding 1. Returns [out][time']."""
    padded = np.pad(x, ((0, 0), (1, 1)))
    n_out = (x.shape[1] - 1) // stride + 1
    cols = np.stack([padded[:, t * stride:t * stride + 3] for t in range(n_out)])
    return np.einsum("tck,ock->ot", cols, w) + b.reshape(-1, 1)


def encoder(weights, h, mel, eight_bit=False):
    """Whisper's audio encoder in float64 on [n_mels][2 * n_audio_ctx] frames; with `eight_bit`
    (quantised layers) the inputs of the layers' products go through eight_bits(), as the engine
    multiplies quantised weights."""
    w = {k: v.astype(np.float64) for k, v in weights.items()}
    q8 = eight_bits if eight_bit else (lambda v: v)
    x = gelu(conv3(mel, w["encoder.conv1.weight"], w["encoder.conv1.bias"], 1))
    x = gelu(conv3(x, w["encoder.conv2.weight"], w["encoder.conv2.bias"], 2)).T
    x = x + w["encoder.positional_embedding"]
    heads, d = h["n_audio_head"], h["n_audio_state"] // h["n_audio_head"]
    for i in range(h["n_audio_layer"]):
        p = f"encoder.blocks.{i}."
        a = q8(layer_norm(x, w[p + "attn_ln.weight"], w[p + "attn_ln.bias"]))
        q = a @ w[p + "attn.query.weight"].T + w[p + "attn.query.bias"]
        k = a @ w[p + "attn.key.weight"].T
        v = a @ w[p + "attn.value.weight"].T + w[p + "attn.value.bias"]
        merged = np.zeros_like(q)
        for j in range(heads):
            sl = slice(j * d, (j + 1) * d)
            scores = q[:, sl] @ k[:, sl].T / math.sqrt(d)
            scores = np.exp(scores - scores.max(axis=1, keepdims=True))
            scores /= scores.sum(axis=1, keepdims=True)
            merged[:, sl] = scores @ v[:, sl]
        x = x + q8(merged) @ w[p + "attn.out.weight"].T + w[p + "attn.out.bias"]
        m = q8(layer_norm(x, w[p + "mlp_ln.weight"], w[p + "mlp_ln.bias"]))
        hidden = gelu(m @ w[p + "mlp.0.weight"].T + w[p + "mlp.0.bias"])
        x = x + q8(hidden) @ w[p + "mlp.2.weight"].T + w[p + "mlp.2.bias"]
    return layer_norm(x, w["encoder.ln_post.weight"], w["encoder.ln_post.bias"])


def special_ids(n_vocab):
    multilingual = n_vocab >= 51865
    eot = 50257 if multilingual else 50256
    shift = (n_vocab - 51765 - (1 if multilingual else 0)) - 98 if multilingual else 0
    return {"eot": eot, "sot": eot + 1, "transcribe": 50358 + shift,
            "nosp": 50361 + shift, "beg": 50363 + shift, "multilingual": multilingual}


def quantise(type_id, values):
    """Given f32 values in ggml type `type_id`: (bytes, the values the bytes hold). The scripted
    weights are zeros and a few values of one size per block, which every type holds exactly."""
    v = values.astype(np.float32)
    if type_id == TYPE_F32:
        return v.astype("<f4").tobytes(), v
    if type_id == TYPE_F16:
        half = v.astype(np.float16)
        return half.astype("<f2").tobytes(), half.astype(np.float32)
    blocks = v.reshape(-1, QK)
    # ggml's rounding: the block's value of largest magnitude, with its sign, sets the scale.
    extreme = blocks[np.arange(len(blocks)), np.abs(blocks).argmax(axis=1)]
    if type_id == 8:  # q8_0
        d = (np.abs(extreme) / 127).astype(np.float16)
        inv = np.where(d != 0, 1 / np.where(d != 0, d.astype(np.float32), 1), 0)[:, None]
        q = np.clip(np.round(blocks * inv), -128, 127).astype(np.int8)
        rec = np.zeros(len(blocks), dtype=[("d", "<f2"), ("q", "i1", QK)])
        rec["d"], rec["q"] = d, q
        return rec.tobytes(), (q.astype(np.float32) * d.astype(np.float32)[:, None]).reshape(-1)
    if type_id == 6:  # q5_0
        d = (extreme / -16).astype(np.float16)
        df = d.astype(np.float32)
        inv = np.where(df != 0, 1 / np.where(df != 0, df, 1), 0)[:, None]
        q = np.clip(np.floor(blocks * inv + 16.5), 0, 31).astype(np.uint32)
        qs = ((q[:, :16] & 0x0F) | ((q[:, 16:] & 0x0F) << 4)).astype(np.uint8)
        qh = ((q >> 4) << np.arange(QK, dtype=np.uint32)[None, :]).sum(axis=1).astype(np.uint32)
        rec = np.zeros(len(blocks), dtype=[("d", "<f2"), ("qh", "<u4"), ("qs", "u1", 16)])
        rec["d"], rec["qh"], rec["qs"] = d, qh, qs
        return rec.tobytes(), ((q.astype(np.float32) - 16) * df[:, None]).reshape(-1)
    raise SystemExit("a scripted model is written in f32, f16, q8_0 or q5_0")


def parse_script(text, n_vocab):
    ids = special_ids(n_vocab)
    targets = {}
    for part in filter(None, text.split(";")):
        start, tokens = part.split(":")
        for k, tok in enumerate(tokens.split(",")):
            if tok in ("eot", "nosp"):
                value = ids[tok]
            elif tok.startswith("ts"):
                value = ids["beg"] + int(tok[2:])
            else:
                value = int(tok)
            targets[int(start) + k] = value
    return targets


def scripted_values(name, shape, h, targets):
    """Weights of the scripted model: see the module text."""
    n = int(np.prod(shape))
    if name.endswith("ln.weight") or name.endswith("ln_post.weight"):
        return np.ones(n, dtype=np.float32)
    values = np.zeros(shape[::-1], dtype=np.float32)
    eot = special_ids(h["n_vocab"])["eot"]
    slots = {}
    for tok in [eot] + [targets[p] for p in sorted(targets)]:
        slots.setdefault(tok, len(slots))
    if len(slots) > h["n_text_state"]:
        raise SystemExit("the script uses more distinct tokens than the text state has dimensions")
    if name == "decoder.token_embedding.weight":
        for tok, slot in slots.items():
            values[tok, slot] = 3.0
    elif name == "decoder.positional_embedding":
        for p in range(h["n_text_ctx"]):
            values[p, slots[targets.get(p, eot)]] = 100.0
    return values.reshape(-1)


def write_model(path, ref_dir, h, ftype_name, rng, fault, targets=None, special_halves=True,
                quantised_positions=False):
    ftype_id, weight_type = FTYPES[ftype_name]
    ftype = ftype_id + (QNT_VERSION * 1000 if weight_type > 1 else 0)
    filters = mel_filters(h["n_mels"])
    weights = {}
    tensors = layout(h)
    if fault == "missing":
        tensors = [t for t in tensors if t[0] != "decoder.ln.bias"]
    elif fault == "duplicate":
        tensors.append(("decoder.ln.bias", [h["n_text_state"]]))
    elif fault == "unknown":
        tensors.append(("encoder.extra.weight", [h["n_audio_state"]]))
    elif fault == "shape":
        tensors = [(n, [s[0] + 1] if n == "encoder.ln_post.weight" else s) for n, s in tensors]
    with open(path, "wb") as f:
        f.write(struct.pack("<I", GGML_MAGIC))
        f.write(struct.pack("<11i", h["n_vocab"], h["n_audio_ctx"], h["n_audio_state"],
                            h["n_audio_head"], h["n_audio_layer"], h["n_text_ctx"],
                            h["n_text_state"], h["n_text_head"], h["n_text_layer"], h["n_mels"],
                            ftype))
        f.write(struct.pack("<2i", filters.shape[0], filters.shape[1]))
        f.write(filters.astype("<f4").tobytes())
        words = vocab_words(h["n_words"])
        f.write(struct.pack("<i", len(words)))
        for w in words:
            f.write(struct.pack("<I", len(w)))
            f.write(w)
        for name, shape in tensors:
            type_id = tensor_type(name, shape, weight_type, quantised_positions)
            if targets is not None:
                values = scripted_values(name, shape, h, targets)
                data, values = quantise(type_id, values)
            else:
                data, values = encode(rng, type_id, int(np.prod(shape)), special_halves)
            if fault == "type" and name == "decoder.ln.weight":
                type_id = 99
            encoded = name.encode()
            f.write(struct.pack("<3i", len(shape), len(encoded), type_id))
            f.write(struct.pack(f"<{len(shape)}i", *shape))
            f.write(encoded)
            f.write(data)
            if ref_dir:
                weights[name] = values.astype(np.float32).reshape(shape[::-1])
                values.astype("<f4").tofile(os.path.join(ref_dir, name + ".f32"))
    return filters, weights


def to_half(x):
    return x.astype(np.float16).astype(np.float64)


def attention(q, k, v, heads, causal):
    d = q.shape[1] // heads
    out = np.zeros_like(q)
    for j in range(heads):
        sl = slice(j * d, (j + 1) * d)
        scores = q[:, sl] @ k[:, sl].T / math.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        scores = np.exp(scores - scores.max(axis=1, keepdims=True))
        scores /= scores.sum(axis=1, keepdims=True)
        out[:, sl] = scores @ v[:, sl]
    return out


def eight_bits(x):
    """x through the 8-bit activations the engine multiplies quantised rows with: blocks of 32, each
    value rounded to a multiple of the block's largest magnitude / 127, in f32."""
    blocks = x.astype(np.float32).reshape(-1, QK)
    d = np.abs(blocks).max(axis=1, keepdims=True) / np.float32(127)
    inv = np.where(d > 0, np.float32(1) / np.where(d > 0, d, 1), 0).astype(np.float32)
    return (np.rint(blocks * inv) * d).astype(np.float64).reshape(x.shape)


def decoder(weights, h, tokens, audio, eight_bit_logits=False):
    """Whisper's text decoder in float64; keys and values pass through halves as the engine's
    caches hold them. Returns the logits of the last token; with `eight_bit_logits` (quantised
    embeddings) its final norm goes through eight_bits(), as the engine's one-row product takes
    it however the tokens were decoded."""
    w = {k: v.astype(np.float64) for k, v in weights.items() if k.startswith("decoder.")}
    emb = w["decoder.token_embedding.weight"]
    x = emb[tokens] + w["decoder.positional_embedding"][:len(tokens)]
    heads = h["n_text_head"]
    for i in range(h["n_text_layer"]):
        p = f"decoder.blocks.{i}."
        a = layer_norm(x, w[p + "attn_ln.weight"], w[p + "attn_ln.bias"])
        q = a @ w[p + "attn.query.weight"].T + w[p + "attn.query.bias"]
        k = to_half(a @ w[p + "attn.key.weight"].T)
        v = to_half(a @ w[p + "attn.value.weight"].T + w[p + "attn.value.bias"])
        x = x + attention(q, k, v, heads, True) @ w[p + "attn.out.weight"].T + w[p + "attn.out.bias"]
        c = layer_norm(x, w[p + "cross_attn_ln.weight"], w[p + "cross_attn_ln.bias"])
        q = c @ w[p + "cross_attn.query.weight"].T + w[p + "cross_attn.query.bias"]
        k = to_half(audio @ w[p + "cross_attn.key.weight"].T)
        v = to_half(audio @ w[p + "cross_attn.value.weight"].T + w[p + "cross_attn.value.bias"])
        x = x + attention(q, k, v, heads, False) @ w[p + "cross_attn.out.weight"].T \
            + w[p + "cross_attn.out.bias"]
        m = layer_norm(x, w[p + "mlp_ln.weight"], w[p + "mlp_ln.bias"])
        hidden = gelu(m @ w[p + "mlp.0.weight"].T + w[p + "mlp.0.bias"])
        x = x + hidden @ w[p + "mlp.2.weight"].T + w[p + "mlp.2.bias"]
    x = layer_norm(x[-1:], w["decoder.ln.weight"], w["decoder.ln.bias"])
    if eight_bit_logits:
        x = eight_bits(x)
    return (x @ emb.T)[0]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("out_dir")
    p.add_argument("--ftype", choices=sorted(FTYPES), default="f16")
    p.add_argument("--n-vocab", type=int, default=51865)
    p.add_argument("--n-words", type=int, help="words written; default: the base vocabulary")
    p.add_argument("--n-mels", type=int, default=80)
    p.add_argument("--audio-ctx", type=int, default=16)
    p.add_argument("--audio-state", type=int, default=64)
    p.add_argument("--audio-head", type=int, default=2)
    p.add_argument("--audio-layer", type=int, default=1)
    p.add_argument("--text-ctx", type=int, default=16)
    p.add_argument("--text-state", type=int, default=64)
    p.add_argument("--text-head", type=int, default=2)
    p.add_argument("--text-layer", type=int, default=1)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--signal-seconds", type=float, default=1.3)
    p.add_argument("--no-refs", action="store_true", help="write only model.bin")
    p.add_argument("--script", help="make the decoder emit these tokens (see above)")
    p.add_argument("--plain-halves", action="store_true",
                   help="no extreme values at the start of f16 tensors (they overflow the caches)")
    p.add_argument("--quantised-positions", action="store_true",
                   help="the positional embeddings in the weights' type, not f32")
    p.add_argument("--weight-scale", type=float, default=1.0,
                   help="multiplies the random f16 weights and the quantised blocks' scales: 0.1 "
                        "gives weights of a trained model's size, whose attention is not as "
                        "sharp as random large weights make it")
    p.add_argument("--fault", choices=["none", "shape", "unknown", "missing", "duplicate", "type"],
                   default="none")
    a = p.parse_args()
    global WEIGHT_SCALE
    WEIGHT_SCALE = a.weight_scale
    multilingual = a.n_vocab >= 51865
    h = {
        "n_vocab": a.n_vocab, "n_audio_ctx": a.audio_ctx, "n_audio_state": a.audio_state,
        "n_audio_head": a.audio_head, "n_audio_layer": a.audio_layer, "n_text_ctx": a.text_ctx,
        "n_text_state": a.text_state, "n_text_head": a.text_head, "n_text_layer": a.text_layer,
        "n_mels": a.n_mels,
        "n_words": a.n_words if a.n_words is not None else (50257 if multilingual else 50256),
    }
    rng = np.random.default_rng(a.seed)
    os.makedirs(a.out_dir, exist_ok=True)
    ref_dir = None if a.no_refs else os.path.join(a.out_dir, "ref")
    if ref_dir:
        os.makedirs(ref_dir, exist_ok=True)
    targets = parse_script(a.script, a.n_vocab) if a.script else None
    filters, weights = write_model(os.path.join(a.out_dir, "model.bin"), ref_dir, h, a.ftype, rng,
                                   a.fault, targets, not a.plain_halves, a.quantised_positions)
    if ref_dir:
        signal = test_signal(a.signal_seconds, rng)
        signal.astype("<f4").tofile(os.path.join(a.out_dir, "mel_input.f32"))
        mel = log_mel(signal, filters)
        mel.astype("<f4").tofile(os.path.join(a.out_dir, "mel_ref.f32"))
        if a.fault == "none":
            window = mel[:, :2 * h["n_audio_ctx"]].astype(np.float64)
            quantised = FTYPES[a.ftype][1] > TYPE_F16
            encoded = encoder(weights, h, window, quantised)
            encoded.astype("<f4").tofile(os.path.join(a.out_dir, "encoder_ref.f32"))
            ids = special_ids(a.n_vocab)
        if a.fault == "none" and h["n_audio_state"] == h["n_text_state"]:
            prefix = [ids["sot"]] + ([ids["sot"] + 1, ids["transcribe"]] if ids["multilingual"]
                                     else [])
            tokens = (prefix + [400, 1000])[:h["n_text_ctx"]]
            np.array(tokens, dtype="<i4").tofile(os.path.join(a.out_dir, "decoder_tokens.i32"))
            audio = encoded.astype(np.float32).astype(np.float64)
            # Extreme halves overflow the caches; those references are not compared.
            np.seterr(all="ignore")
            eight_bit = quantised
            logits = decoder(weights, h, tokens, audio, eight_bit)
            logits.astype("<f4").tofile(os.path.join(a.out_dir, "decoder_logits_ref.f32"))
            if ids["multilingual"]:
                first = decoder(weights, h, [ids["sot"]], audio, eight_bit)
                n_lang = a.n_vocab - 51765 - 1
                lang = first[ids["sot"] + 1:ids["sot"] + 1 + n_lang]
                lang = np.exp(lang - lang.max())
                (lang / lang.sum()).astype("<f4").tofile(os.path.join(a.out_dir,
                                                                      "lang_probs_ref.f32"))


if __name__ == "__main__":
    main()
