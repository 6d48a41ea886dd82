#!/usr/bin/python3
"""Where the 8-bit activations' logit differences come from, on the generated models of the
eight-bit bound test (scripts/make_ggml_whisper.py, --weight-scale 0.1, the test's 30 s window of
random mel values and its 220 teacher-forced tokens).

The engine's arithmetic is modelled in float64 with numpy: each product's input goes through
blocks of 32 rounded to d = max |x| / 127, or stays exact, product by product. The f32 path is
the engine's products before the 8-bit ones: every product exact, but for q5_0 models the
decoder's rows (their one-token products and the logits) on 8-bit activations already. Each line
prints the largest |difference| of a logit, over every step and every logit, against that path:

  products   one product at a time on 8-bit activations, then all of them
  noise      the same path with every other value of the encoder's output moved by 1e-6 of
             itself: how far a change far below one rounding step spreads through the decoder's
             8-bit rounding (an engine's thread-count noise is such a change)
  rounding   the logits product alone, rounded to nearest, with d kept in f16, or truncated
             (for the types whose f32 path has no 8-bit products)

  bench/eight_bit_numerics.py [tiny|base|small] [q5_0|q5_1|...] [products,noise,rounding]
"""
import importlib.util
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "gen", os.path.join(HERE, "..", "scripts", "make_ggml_whisper.py"))
gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gen)

SHAPES = {"tiny": (384, 6, 4), "base": (512, 8, 6), "small": (768, 12, 12)}
STEPS = 220
ENCODER = ["enc_qkv", "enc_out", "enc_up", "enc_down"]
DECODER = ["dec_self", "dec_cross", "dec_mlp", "logits"]


def rounded(x, how="nearest"):
    blocks = x.astype(np.float32).reshape(-1, gen.QK)
    d = np.abs(blocks).max(axis=1, keepdims=True) / np.float32(127)
    inv = np.where(d > 0, np.float32(1) / np.where(d > 0, d, 1), 0).astype(np.float32)
    q = np.trunc(blocks * inv) if how == "trunc" else np.rint(blocks * inv)
    if how == "f16 d":
        d = d.astype(np.float16).astype(np.float32)
    return (q * d).astype(np.float64).reshape(x.shape)


class Model:
    def __init__(self, shape, ftype):
        state, heads, layers = SHAPES[shape]
        gen.WEIGHT_SCALE = 0.1
        self.h = dict(n_vocab=51865, n_audio_ctx=1500, n_audio_state=state, n_audio_head=heads,
                      n_audio_layer=layers, n_text_ctx=448, n_text_state=state,
                      n_text_head=heads, n_text_layer=layers, n_mels=80)
        weight_type = gen.FTYPES[ftype][1]
        rng = np.random.default_rng(1)  # the generator's default seed, its order of tensors
        self.w = {}
        for name, dims in gen.layout(self.h):
            _, values = gen.encode(rng, gen.tensor_type(name, dims, weight_type),
                                   int(np.prod(dims)), False)
            self.w[name] = values.astype(np.float64).reshape(dims[::-1])
        # The test's mel values are its own generator's; these have the same spread.
        self.mel = np.random.default_rng(41).normal(0, 0.6, (80, 3000))
        self.tokens = [50258, 50259, 50359] + [220 + (i * 7919) % 50000 for i in range(STEPS)]
        self.base = set(DECODER) if ftype == "q5_0" else set()

    def norm(self, x, prefix):
        return gen.layer_norm(x, self.w[prefix + ".weight"], self.w[prefix + ".bias"])

    def logits(self, eight, nudge=False, how="nearest"):
        """`eight`: the products taking 8-bit activations."""
        w, h = self.w, self.h
        q8 = {k: (lambda v: rounded(v, how)) if k in eight else (lambda v: v)
              for k in ENCODER + DECODER + ["cross_kv"]}
        x = gen.gelu(gen.conv3(self.mel, w["encoder.conv1.weight"], w["encoder.conv1.bias"], 1))
        x = gen.gelu(gen.conv3(x, w["encoder.conv2.weight"], w["encoder.conv2.bias"], 2)).T
        x = x + w["encoder.positional_embedding"]
        for i in range(h["n_audio_layer"]):
            p = f"encoder.blocks.{i}."
            a = q8["enc_qkv"](self.norm(x, p + "attn_ln"))
            q = a @ w[p + "attn.query.weight"].T + w[p + "attn.query.bias"]
            k = a @ w[p + "attn.key.weight"].T
            v = a @ w[p + "attn.value.weight"].T + w[p + "attn.value.bias"]
            o = gen.attention(q, k, v, h["n_audio_head"], False)
            x = x + q8["enc_out"](o) @ w[p + "attn.out.weight"].T + w[p + "attn.out.bias"]
            m = q8["enc_up"](self.norm(x, p + "mlp_ln"))
            hidden = gen.gelu(m @ w[p + "mlp.0.weight"].T + w[p + "mlp.0.bias"])
            x = x + q8["enc_down"](hidden) @ w[p + "mlp.2.weight"].T + w[p + "mlp.2.bias"]
        audio = self.norm(x, "encoder.ln_post")
        if nudge:
            audio[:, ::2] *= 1 + 1e-6
        emb = w["decoder.token_embedding.weight"]
        x = emb[self.tokens] + w["decoder.positional_embedding"][:len(self.tokens)]
        kv = q8["cross_kv"](audio)
        for i in range(h["n_text_layer"]):
            p = f"decoder.blocks.{i}."
            a = q8["dec_self"](self.norm(x, p + "attn_ln"))
            q = a @ w[p + "attn.query.weight"].T + w[p + "attn.query.bias"]
            k = gen.to_half(a @ w[p + "attn.key.weight"].T)
            v = gen.to_half(a @ w[p + "attn.value.weight"].T + w[p + "attn.value.bias"])
            o = gen.attention(q, k, v, h["n_text_head"], True)
            x = x + q8["dec_self"](o) @ w[p + "attn.out.weight"].T + w[p + "attn.out.bias"]
            c = q8["dec_cross"](self.norm(x, p + "cross_attn_ln"))
            q = c @ w[p + "cross_attn.query.weight"].T + w[p + "cross_attn.query.bias"]
            k = gen.to_half(kv @ w[p + "cross_attn.key.weight"].T)
            v = gen.to_half(kv @ w[p + "cross_attn.value.weight"].T
                            + w[p + "cross_attn.value.bias"])
            o = gen.attention(q, k, v, h["n_text_head"], False)
            x = x + q8["dec_cross"](o) @ w[p + "cross_attn.out.weight"].T \
                + w[p + "cross_attn.out.bias"]
            m = q8["dec_mlp"](self.norm(x, p + "mlp_ln"))
            hidden = gen.gelu(m @ w[p + "mlp.0.weight"].T + w[p + "mlp.0.bias"])
            x = x + q8["dec_mlp"](hidden) @ w[p + "mlp.2.weight"].T + w[p + "mlp.2.bias"]
        # The logits of every step after the three of the prompt.
        return q8["logits"](self.norm(x[2:-1], "decoder.ln")) @ emb.T


def main():
    shape = sys.argv[1] if len(sys.argv) > 1 else "tiny"
    ftype = sys.argv[2] if len(sys.argv) > 2 else "q5_0"
    parts = (sys.argv[3] if len(sys.argv) > 3 else "products,noise,rounding").split(",")
    np.seterr(all="ignore")
    model = Model(shape, ftype)
    before = model.logits(model.base)
    print(f"{shape} {ftype}: largest logit {np.abs(before).max():.2f}, spread {before.std():.2f}")
    every = set(ENCODER + DECODER + ["cross_kv"])

    def show(label, out, against=before):
        print(f"  {label:34s} {np.abs(out - against).max():.4f}", flush=True)
        return out

    if "products" in parts:
        for one in ENCODER + ["cross_kv"] + DECODER:
            if one not in model.base:
                show(f"only {one}", model.logits(model.base | {one}))
        show("encoder and cross K/V, decoder as before",
             model.logits(model.base | set(ENCODER) | {"cross_kv"}))
        if ftype != "q5_0":
            show("all but the logits", model.logits(every - {"logits"}))
    if "noise" in parts:
        eight = show("all (the 8-bit path)", model.logits(every))
        if model.base:
            show("the f32 path, nudged", model.logits(model.base, nudge=True))
        show("the 8-bit path against itself nudged", model.logits(every, nudge=True), eight)
    # With q5_0 the f32 path rounds the logits' input already.
    if "rounding" in parts and not model.base:
        for how in ("nearest", "f16 d", "trunc"):
            show(f"logits alone, {how}", model.logits(model.base | {"logits"}, how=how))


if __name__ == "__main__":
    main()
