#!/usr/bin/python3
"""Writes synthetic Parakeet models for the engine's tests: an encoder graph with its weights in
an external ".onnx.data" file, table-driven decoder graphs that emit a scripted sequence of
tokens and durations, a tokenizer.json, and numpy reference values of the log-mel front end.

Layout of OUT_DIR:
  <scenario>/parakeet-orvex-encoder.onnx (+ .onnx.data), -decoder.onnx, -tokenizer.json
  tokenizers/<name>.json             good and broken tokenizer files
  frontend/filterbank.f32            the 128 x 257 mel filterbank, f32
  frontend/window.f32                the 400-point window, f32
  frontend/<name>.f32, <name>.mel    a test signal and its features [128][T], f32
  vocab.json                         {piece: id} of the tokenizer

With --bench only OUT_DIR/bench/ is written: a model of the real dimensions with random weights
(encoder width 1024, a two-layer LSTM prediction network of 640, a joint network over 1,024
tokens, the blank and 5 durations) that measures the cost of decoding, not its accuracy.

The encoder keeps every 8th feature frame; channel 0 of its output is the frame index, channel 1
the "length" input, the other channels a projection of the features. The decoder reads the frame
index and the emission count it keeps in its first state (+1 per run; the second state +2): when
the frame equals the scripted frame of the next emission it returns that emission's logits,
otherwise the frame's blank row. When "targets", "target_length" or the second state are not what
the script expects (the last emitted token, 1, twice the count), it emits "▁WRONG" instead.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
MARK = "\u2581"
PIECES = ["<unk>", MARK, MARK + "hello", MARK + "world", ",", ".", MARK + "COVID", "19",
          MARK + "a", "5", MARK + "B", "12", MARK + "Dr", MARK + "3", ".5", MARK + "-", "<eot>",
          MARK + "Orv", "ex", MARK + "Tol", "van", "?", "!", MARK + "WRONG"]
PIECES += list("abcdefghijklmnopqrstuvwxyz")
PIECES += ["<blank>"]
ID = {p: i for i, p in enumerate(PIECES)}
BLANK = ID["<blank>"]
DURATIONS = 5
WIDTH = 4
STATE = (2, 1, 640)
MAX_FRAMES = 400
LOGIT = 8.0


def save(graph, path, **kwargs):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="tolvanmere-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save_model(model, path, **kwargs)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


# ---- tokenizer ----

def tokenizer_json(pieces=PIECES, added=("<unk>", "<blank>"), blank_id=None):
    vocab = []
    for p in pieces:
        if p.startswith("<"):
            score = 0.0
        elif len(p.replace(MARK, "")) <= 1 and p != MARK:
            score = -10.0
        else:
            score = -1.0
        vocab.append([p, score])
    added_tokens = []
    for token in added:
        token_id = blank_id if (token == "<blank>" and blank_id is not None) else pieces.index(token)
        added_tokens.append({"id": token_id, "content": token, "single_word": False,
                             "lstrip": False, "rstrip": False, "normalized": False,
                             "special": True})
    meta = {"type": "Metaspace", "replacement": MARK, "prepend_scheme": "always", "split": True}
    return {"version": "1.0", "truncation": None, "padding": None, "added_tokens": added_tokens,
            "normalizer": None, "pre_tokenizer": meta, "post_processor": None, "decoder": meta,
            "model": {"type": "Unigram", "unk_id": 0, "vocab": vocab, "byte_fallback": False}}


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False)


def tokenizers(folder):
    os.makedirs(folder, exist_ok=True)
    write_json(os.path.join(folder, "good.json"), tokenizer_json())
    # "<blank>" is missing altogether.
    write_json(os.path.join(folder, "no_blank.json"),
               tokenizer_json(PIECES[:-1], added=("<unk>",)))
    # "<blank>" sits in the middle of the vocabulary.
    middle = PIECES[:5] + ["<blank>"] + PIECES[5:-1]
    write_json(os.path.join(folder, "blank_not_last.json"), tokenizer_json(middle))
    # "<blank>" added beyond the vocabulary with a gap before it.
    write_json(os.path.join(folder, "blank_after_gap.json"),
               tokenizer_json(PIECES[:-1] + ["zz"], added=("<unk>", "<blank>"),
                              blank_id=len(PIECES) + 1))
    with open(os.path.join(folder, "corrupt.json"), "w") as f:
        f.write('{"model": {"type": "Unigram", "vocab": [')


# ---- encoder ----

def encoder(path, variant="good"):
    rng = np.random.default_rng(7)
    proj = rng.standard_normal((WIDTH - 2, 128)).astype(np.float32) * 0.01
    inits = [const("W", proj), const("starts", np.array([0], np.int64)),
             const("ends", np.array([1 << 40], np.int64)), const("axes", np.array([2], np.int64)),
             const("steps", np.array([8], np.int64)), const("two", np.array([2], np.int64)),
             const("zero", np.array(0, np.int64)), const("one", np.array(1, np.int64)),
             const("ones2", np.array([1, 1], np.int64)), const("flat", np.array([-1], np.int64))]
    nodes = [
        helper.make_node("Slice", ["audio_signal", "starts", "ends", "axes", "steps"], ["xs"]),
        helper.make_node("Einsum", ["W", "xs"], ["proj"], equation="dc,bct->bdt"),
        helper.make_node("Shape", ["xs"], ["xs_shape"]),
        helper.make_node("Gather", ["xs_shape", "two"], ["frames1"]),
        helper.make_node("Reshape", ["frames1", "flat"], ["frames_v"]),
        helper.make_node("Squeeze", ["frames1"], ["frames"]),
        helper.make_node("Range", ["zero", "frames", "one"], ["index_i"]),
        helper.make_node("Cast", ["index_i"], ["index_f"], to=TensorProto.FLOAT),
        helper.make_node("Concat", ["ones2", "frames_v"], ["row_shape"], axis=0),
        helper.make_node("Reshape", ["index_f", "row_shape"], ["index_row"]),
        helper.make_node("Cast", ["length"], ["length_f"], to=TensorProto.FLOAT),
        helper.make_node("Expand", ["length_f", "row_shape"], ["length_row"]),
        helper.make_node("Concat", ["index_row", "length_row", "proj"], ["full"], axis=1),
    ]
    out_shape = ["B", WIDTH, "T"]
    if variant == "flat":
        inits.append(const("flat2", np.array([WIDTH, -1], np.int64)))
        nodes.append(helper.make_node("Reshape", ["full", "flat2"], ["outputs"]))
        out_shape = [WIDTH, "T"]
    elif variant == "empty_batch":
        inits += [const("b0", np.array([0], np.int64)), const("b1", np.array([0], np.int64)),
                  const("ax0", np.array([0], np.int64))]
        nodes.append(helper.make_node("Slice", ["full", "b0", "b1", "ax0"], ["outputs"]))
    else:
        nodes.append(helper.make_node("Identity", ["full"], ["outputs"]))
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 128, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, out_shape)], inits)
    save(graph, path, save_as_external_data=True, all_tensors_to_one_file=True,
         location=os.path.basename(path) + ".data", size_threshold=512)


# ---- decoder ----

def logits_row(token, duration, extra=None):
    row = np.zeros(BLANK + 1 + DURATIONS, np.float32)
    row[ID[token] if isinstance(token, str) else token] = LOGIT
    row[BLANK + 1 + duration] = LOGIT
    for piece, value in (extra or {}).items():
        row[ID[piece]] = value
    return row


def decoder(path, emissions, blank_rows=None, variant="good"):
    """emissions: [(frame, piece, duration, extra logits, accepted next targets)].
    blank_rows: {frame: (duration, extra logits)} for the blank steps; duration 1 elsewhere."""
    count = len(emissions)
    frames = np.full(count + 1, -1, np.int64)
    rows = np.zeros((count + 1, BLANK + 1 + DURATIONS), np.float32)
    # Accepted "targets" for emission e: the blank for the first, then what e - 1 may have been.
    expected = np.full((count + 1, 2), BLANK, np.int64)
    for e, (frame, piece, duration, extra, alternatives) in enumerate(emissions):
        frames[e] = frame
        rows[e] = logits_row(piece, duration, extra)
        chosen = [ID[p] for p in (alternatives or [piece])]
        expected[e + 1] = [chosen[0], chosen[-1]]
    blank = np.stack([logits_row(BLANK, 1)] * MAX_FRAMES)
    for frame, (duration, extra) in (blank_rows or {}).items():
        blank[frame] = logits_row(BLANK, duration, extra)
    wrong = logits_row("\u2581WRONG", 1)
    one_hot = np.zeros(STATE, np.float32)
    one_hot[0, 0, 0] = 1.0
    length = BLANK if variant == "short_logits" else BLANK + 1 + DURATIONS

    inits = [const("frames", frames), const("rows", rows), const("expected", expected),
             const("blank_rows", blank), const("wrong", wrong), const("step1", one_hot),
             const("step2", one_hot * 2), const("s0", np.array([0, 0, 0], np.int64)),
             const("s1", np.array([1, 1, 1], np.int64)), const("flat", np.array([-1], np.int64)),
             const("max_e", np.array([count], np.int64)),
             const("max_t", np.array([MAX_FRAMES - 1], np.int64)),
             const("two", np.array([2.0], np.float32)), const("one_i", np.array([1], np.int32)),
             const("keep", np.array([0], np.int64)), const("keep_end", np.array([length], np.int64)),
             const("axis1", np.array([1], np.int64)),
             const("out_shape", np.array([1, 1, 1, -1], np.int64))]
    nodes = [
        helper.make_node("Slice", ["encoder_outputs", "s0", "s1"], ["t3"]),
        helper.make_node("Reshape", ["t3", "flat"], ["t_f"]),
        helper.make_node("Cast", ["t_f"], ["t"], to=TensorProto.INT64),
        helper.make_node("Slice", ["input_states_1", "s0", "s1"], ["e3"]),
        helper.make_node("Reshape", ["e3", "flat"], ["e_f"]),
        helper.make_node("Cast", ["e_f"], ["e"], to=TensorProto.INT64),
        helper.make_node("Slice", ["input_states_2", "s0", "s1"], ["e23"]),
        helper.make_node("Reshape", ["e23", "flat"], ["e2_f"]),
        helper.make_node("Min", ["e", "max_e"], ["e_c"]),
        helper.make_node("Min", ["t", "max_t"], ["t_c"]),
        helper.make_node("Gather", ["frames", "e_c"], ["frame"]),
        helper.make_node("Equal", ["t", "frame"], ["is_emit"]),
        helper.make_node("Gather", ["rows", "e_c"], ["emit_row"]),
        helper.make_node("Gather", ["blank_rows", "t_c"], ["blank_row"]),
        helper.make_node("Where", ["is_emit", "emit_row", "blank_row"], ["row"]),
        helper.make_node("Reshape", ["targets", "flat"], ["target32"]),
        helper.make_node("Cast", ["target32"], ["target"], to=TensorProto.INT64),
        helper.make_node("Gather", ["expected", "e_c"], ["accepted"]),
        helper.make_node("Equal", ["accepted", "target"], ["match2"]),
        helper.make_node("Cast", ["match2"], ["match2_i"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["match2_i"], ["match_i"], axes=[1], keepdims=0),
        helper.make_node("Cast", ["match_i"], ["target_ok"], to=TensorProto.BOOL),
        helper.make_node("Mul", ["e_f", "two"], ["twice"]),
        helper.make_node("Equal", ["e2_f", "twice"], ["state_ok"]),
        helper.make_node("Equal", ["target_length", "one_i"], ["length_ok"]),
        helper.make_node("And", ["target_ok", "state_ok"], ["ok1"]),
        helper.make_node("And", ["ok1", "length_ok"], ["ok"]),
        helper.make_node("Where", ["ok", "row", "wrong"], ["checked"]),
        helper.make_node("Slice", ["checked", "keep", "keep_end", "axis1"], ["kept"]),
        helper.make_node("Reshape", ["kept", "out_shape"], ["outputs"]),
        helper.make_node("Add", ["input_states_1", "step1"], ["next1"]),
        helper.make_node("Add", ["input_states_2", "step2"], ["output_states_2"]),
    ]
    state_shape = [2, 1, 640]
    if variant == "flat_state":
        inits.append(const("flat_state", np.array([2, -1], np.int64)))
        nodes.append(helper.make_node("Reshape", ["next1", "flat_state"], ["output_states_1"]))
        state_shape = [2, 640]
    else:
        nodes.append(helper.make_node("Identity", ["next1"], ["output_states_1"]))
    outputs = [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, None]),
               helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, state_shape)]
    if variant != "no_state2":
        outputs.append(helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT,
                                                     [2, 1, 640]))
    else:
        nodes = [n for n in nodes if n.output[0] != "output_states_2"]
        inits = [i for i in inits if i.name != "step2"]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, WIDTH, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, 1, 640]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, 1, 640])],
        outputs, inits)
    save(graph, path)


def emission(frame, piece, duration, extra=None, alternatives=None):
    return (frame, piece, duration, extra, alternatives)


# Words, numbers, punctuation, special tokens and durations 0 and 2 in one window.
WORDS = [emission(2, MARK + "hello", 1), emission(3, ",", 0), emission(3, MARK + "world", 2),
         emission(5, ".", 1),
         # frame 6: blank of duration 0 (moves one frame); frame 7: blank of duration 3
         emission(10, MARK + "COVID", 1), emission(11, "19", 2), emission(13, MARK + "a", 1),
         emission(14, "5", 1), emission(15, MARK + "B", 1), emission(16, "12", 1),
         emission(17, MARK + "Dr", 1), emission(18, ".", 1), emission(19, MARK + "3", 1),
         emission(20, ".5", 1), emission(21, "<eot>", 1), emission(22, MARK, 1),
         emission(23, "<unk>", 2), emission(25, MARK + "-", 1), emission(26, MARK + "world", 1),
         emission(27, "?", 1)]
WORDS_BLANKS = {6: (0, None), 7: (3, None), 8: (1, {"?": LOGIT + 1}), 9: (1, {"?": LOGIT + 1})}

# Ten emissions of duration 0 on frame 2, then one on frame 3; decoding frame 2 an eleventh time
# would meet a blank of duration 3 and skip frame 3.
REPEAT = [emission(2, MARK + "a", 0) for _ in range(10)] + [emission(3, MARK + "hello", 1)]
REPEAT_BLANKS = {2: (3, None)}

# Two words on the first two frames of every window.
WINDOWS = [emission(0, MARK + "hello", 1), emission(1, MARK + "world", 1)]

# Terms "Orvex" (▁Orv ex) and "Tolvan" (▁Tol van) against the greedy choices.
BOOST = [
    # ▁Orv 2.5 below the greedy token: within the start bonus of 3.
    emission(1, MARK + "hello", 1, {MARK + "Orv": LOGIT - 2.5},
             [MARK + "hello", MARK + "Orv"]),
    # ex 7.5 below: within the continuation bonus of 8.
    emission(2, MARK + "world", 1, {"ex": LOGIT - 7.5}, [MARK + "world", "ex"]),
    # ▁Tol 4 below: out of reach.
    emission(3, MARK + "world", 1, {MARK + "Tol": LOGIT - 4.0}),
    # ▁Orv and ▁Tol both 2.5 below: equal boosted values, the lower id (▁Orv) wins.
    emission(5, MARK + "hello", 1, {MARK + "Orv": LOGIT - 2.5, MARK + "Tol": LOGIT - 2.5},
             [MARK + "hello", MARK + "Orv"]),
    emission(6, MARK + "world", 1, {"ex": LOGIT - 7.0}, [MARK + "world", "ex"]),
]
# A blank step with ▁Orv just below the blank: a boost would take it, but blanks are never boosted.
BOOST_BLANKS = {4: (1, {MARK + "Orv": LOGIT - 0.1})}


def scenario(out, name, emissions, blank_rows=None, encoder_variant="good",
             decoder_variant="good"):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    encoder(os.path.join(folder, "parakeet-orvex-encoder.onnx"), encoder_variant)
    decoder(os.path.join(folder, "parakeet-orvex-decoder.onnx"), emissions, blank_rows,
            decoder_variant)
    write_json(os.path.join(folder, "parakeet-orvex-tokenizer.json"), tokenizer_json())
    return folder


# ---- front end reference ----

def mel_to_hz(m):
    return np.where(m < 15.0, 200.0 * m / 3.0, 1000.0 * np.exp((m - 15.0) * np.log(6.4) / 27.0))


def hz_to_mel(f):
    return np.where(f < 1000.0, 3.0 * f / 200.0, 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) * 27.0 / np.log(6.4))


def filterbank():
    points = mel_to_hz(np.linspace(0.0, float(hz_to_mel(8000.0)), 130))
    widths = np.diff(points)
    bins = np.arange(257) * 16000.0 / 512.0
    rise = (bins[None, :] - points[:-2, None]) / widths[:-1, None]
    fall = (points[2:, None] - bins[None, :]) / widths[1:, None]
    tri = np.maximum(0.0, np.minimum(rise, fall))
    return tri * (2.0 / (points[2:] - points[:-2]))[:, None]


def window():
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(400) / 399.0)


def log_mel(x):
    x = x.astype(np.float32)
    n = len(x)
    y = x.copy()
    y[1:] = x[1:] - np.float32(0.97) * x[:-1]
    padded = np.concatenate([np.zeros(256), y.astype(np.float64), np.zeros(256)])
    frames = n // 160 + 1
    w = window()
    chunks = np.stack([padded[160 * t:160 * t + 400] * w for t in range(frames)])
    spectrum = np.fft.rfft(chunks, n=512, axis=1)
    power = spectrum.real ** 2 + spectrum.imag ** 2
    logs = np.log(filterbank() @ power.T + 2.0 ** -24)
    if n >= 160:
        mean = logs.mean(axis=1, keepdims=True)
        sd = logs.std(axis=1, ddof=1, keepdims=True) + 1e-5
        logs = (logs - mean) / sd
    return logs.astype(np.float32)


def frontend(folder):
    os.makedirs(folder, exist_ok=True)
    filterbank().astype(np.float32).tofile(os.path.join(folder, "filterbank.f32"))
    window().astype(np.float32).tofile(os.path.join(folder, "window.f32"))
    rng = np.random.default_rng(11)
    for name, n in (("short", 159), ("tenth", 1600), ("second", 16000), ("odd", 16123)):
        t = np.arange(n) / 16000.0
        x = (0.3 * np.sin(2 * np.pi * 440.0 * t) + 0.2 * np.sin(2 * np.pi * 3150.0 * t)
             + 0.05 * rng.standard_normal(n)).astype(np.float32)
        x.tofile(os.path.join(folder, name + ".f32"))
        log_mel(x).tofile(os.path.join(folder, name + ".mel"))


# ---- a model of the real dimensions, for the benchmark ----

BENCH_WIDTH = 1024
BENCH_HIDDEN = 640
BENCH_TOKENS = 1024


def bench_encoder(path):
    rng = np.random.default_rng(5)
    proj = (rng.standard_normal((BENCH_WIDTH, 128)) * 0.05).astype(np.float32)
    inits = [const("W", proj), const("starts", np.array([0], np.int64)),
             const("ends", np.array([1 << 40], np.int64)), const("axes", np.array([2], np.int64)),
             const("steps", np.array([8], np.int64))]
    nodes = [
        helper.make_node("Slice", ["audio_signal", "starts", "ends", "axes", "steps"], ["xs"]),
        helper.make_node("Einsum", ["W", "xs"], ["outputs"], equation="dc,bct->bdt"),
        helper.make_node("Cast", ["length"], ["unused"], to=TensorProto.FLOAT),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 128, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, BENCH_WIDTH, "T"])],
        inits)
    save(graph, path, save_as_external_data=True, all_tensors_to_one_file=True,
         location=os.path.basename(path) + ".data", size_threshold=512)


def bench_decoder(path):
    rng = np.random.default_rng(6)
    h = BENCH_HIDDEN
    out = BENCH_TOKENS + 1 + DURATIONS

    def w(*shape, scale=0.05):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    bias = np.zeros(out, np.float32)
    bias[BENCH_TOKENS] = 4.0  # mostly blanks, as in speech
    inits = [const("embed", w(BENCH_TOKENS + 1, h)),
             const("W0", w(1, 4 * h, h)), const("R0", w(1, 4 * h, h)), const("B0", w(1, 8 * h)),
             const("W1", w(1, 4 * h, h)), const("R1", w(1, 4 * h, h)), const("B1", w(1, 8 * h)),
             const("enc_w", w(BENCH_WIDTH, h)), const("pred_w", w(h, h)), const("out_w", w(h, out)),
             const("out_b", bias), const("l0", np.array([0], np.int64)),
             const("l1", np.array([1], np.int64)), const("l2", np.array([2], np.int64)),
             const("ax0", np.array([0], np.int64)), const("enc_shape", np.array([1, BENCH_WIDTH], np.int64)),
             const("out_shape", np.array([1, 1, 1, out], np.int64))]
    nodes = [
        helper.make_node("Cast", ["targets"], ["t64"], to=TensorProto.INT64),
        helper.make_node("Gather", ["embed", "t64"], ["x"]),  # [1, 1, h] as [seq, batch, h]
        helper.make_node("Slice", ["input_states_1", "l0", "l1", "ax0"], ["h0"]),
        helper.make_node("Slice", ["input_states_1", "l1", "l2", "ax0"], ["h1"]),
        helper.make_node("Slice", ["input_states_2", "l0", "l1", "ax0"], ["c0"]),
        helper.make_node("Slice", ["input_states_2", "l1", "l2", "ax0"], ["c1"]),
        helper.make_node("LSTM", ["x", "W0", "R0", "B0", "", "h0", "c0"], ["y0", "h0n", "c0n"],
                         hidden_size=h),
        helper.make_node("Squeeze", ["y0", "l1"], ["x1"]),
        helper.make_node("LSTM", ["x1", "W1", "R1", "B1", "", "h1", "c1"], ["y1", "h1n", "c1n"],
                         hidden_size=h),
        helper.make_node("Concat", ["h0n", "h1n"], ["output_states_1"], axis=0),
        helper.make_node("Concat", ["c0n", "c1n"], ["output_states_2"], axis=0),
        helper.make_node("Reshape", ["encoder_outputs", "enc_shape"], ["enc"]),
        helper.make_node("MatMul", ["enc", "enc_w"], ["enc_p"]),
        helper.make_node("MatMul", ["h1n", "pred_w"], ["pred_p"]),  # [1, 1, h]
        helper.make_node("Add", ["enc_p", "pred_p"], ["joint"]),
        helper.make_node("Relu", ["joint"], ["joint_r"]),
        helper.make_node("MatMul", ["joint_r", "out_w"], ["logits"]),
        helper.make_node("Add", ["logits", "out_b"], ["logits_b"]),
        helper.make_node("Reshape", ["logits_b", "out_shape"], ["outputs"]),
        helper.make_node("Cast", ["target_length"], ["unused"], to=TensorProto.FLOAT),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, BENCH_WIDTH, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, 1, h]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, 1, h])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, out]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, 1, h]),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, 1, h])],
        inits)
    save(graph, path)


def bench(out):
    folder = os.path.join(out, "bench")
    os.makedirs(folder, exist_ok=True)
    bench_encoder(os.path.join(folder, "parakeet-orvex-encoder.onnx"))
    bench_decoder(os.path.join(folder, "parakeet-orvex-decoder.onnx"))
    pieces = ["<unk>"] + [MARK + "w%d" % i for i in range(BENCH_TOKENS - 1)] + ["<blank>"]
    write_json(os.path.join(folder, "parakeet-orvex-tokenizer.json"), tokenizer_json(pieces))


def main(out):
    os.makedirs(out, exist_ok=True)
    tokenizers(os.path.join(out, "tokenizers"))
    write_json(os.path.join(out, "vocab.json"), ID)
    frontend(os.path.join(out, "frontend"))
    scenario(out, "words", WORDS, WORDS_BLANKS)
    scenario(out, "repeat", REPEAT, REPEAT_BLANKS)
    scenario(out, "windows", WINDOWS)
    scenario(out, "boost", BOOST, BOOST_BLANKS)
    scenario(out, "short_logits", WINDOWS, decoder_variant="short_logits")
    scenario(out, "no_state2", WINDOWS, decoder_variant="no_state2")
    scenario(out, "flat_state", WINDOWS, decoder_variant="flat_state")
    scenario(out, "flat_encoder", WINDOWS, encoder_variant="flat")
    scenario(out, "empty_batch", WINDOWS, encoder_variant="empty_batch")
    missing = scenario(out, "no_data", WINDOWS)
    os.remove(os.path.join(missing, "parakeet-orvex-encoder.onnx.data"))


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--bench":
        bench(sys.argv[2])
    else:
        main(sys.argv[1])
