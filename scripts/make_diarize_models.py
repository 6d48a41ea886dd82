#!/usr/bin/python3
"""Writes small stand-in diarisation models with the real input and output names and shapes.

  make_diarize_models.py OUT_DIR

segmentation.onnx        input_values [1,1,160000] -> logits [1,589,7]: local speaker 0 (class 1)
                         wherever the smoothed frame energy is above 1e-5, silence (class 0)
                         elsewhere
segmentation_short.onnx  the same with 588 frames, for the logits-size check
embedding.onnx           feats [1,T,80] -> embs [1,256]: how rough the spectrum is across
                         neighbouring mel bands, averaged over time; a high voice resolves its
                         harmonics and reads rough, a low one smooth. Output 0 is that roughness
                         minus the border between the two, output 1 a small constant, so the two
                         voices point in opposite directions
embedding_wide.onnx      the same with 512 outputs, for the embedding-size check
sortformer.onnx          the streaming Sortformer interface; column 0 follows the energy of the
                         mel bands below about 1 kHz, column 1 that of the bands from about
                         1.6 to 3.7 kHz; cache and FIFO frames carry their logits in their first
                         8 embedding values; metadata learnable_sil_emb with 512 values
sortformer_fixed.onnx    the same with the chunk input fixed at 3040 frames
sortformer_v2.onnx       without preds_hires
sortformer_short.onnx    preds_diar without the cache and FIFO rows (too few rows)
sortformer_sil511.onnx   learnable_sil_emb with 511 values
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
F = TensorProto.FLOAT
I64 = TensorProto.INT64


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="tolvanmere-tests")
    model.ir_version = 8
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    onnx.save_model(model, path)


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


def segmentation(path, frames):
    samples = frames * 271
    inits = [
        const("starts", [0], np.int64), const("ends", [samples], np.int64),
        const("axis2", [2], np.int64), const("frame_shape", [1, frames, 271], np.int64),
        const("floor", 1e-12), const("zero", 0.0), const("silence", np.log(1e-5)),
        const("absent", -100.0),
    ]
    n = helper.make_node
    nodes = [
        n("Slice", ["input_values", "starts", "ends", "axis2"], ["cut"]),
        n("Reshape", ["cut", "frame_shape"], ["framed"]),
        n("Mul", ["framed", "framed"], ["squares"]),
        n("ReduceMean", ["squares"], ["energy"], axes=[2], keepdims=1),  # [1,F,1]
        n("Transpose", ["energy"], ["energy_t"], perm=[0, 2, 1]),  # [1,1,F]
        n("AveragePool", ["energy_t"], ["smooth_t"], kernel_shape=[9], pads=[4, 4],
          count_include_pad=0),
        n("Transpose", ["smooth_t"], ["smooth"], perm=[0, 2, 1]),
        n("Add", ["smooth", "floor"], ["guarded"]),
        n("Log", ["guarded"], ["speech"]),
        n("Mul", ["speech", "zero"], ["zeros"]),
        n("Add", ["zeros", "silence"], ["quiet"]),
        n("Add", ["zeros", "absent"], ["other"]),
        n("Concat", ["quiet", "speech", "other", "other", "other", "other", "other"], ["logits"],
          axis=2),
    ]
    graph = helper.make_graph(
        nodes, "segmentation", [helper.make_tensor_value_info("input_values", F, [1, 1, 160000])],
        [helper.make_tensor_value_info("logits", F, [1, frames, 7])], inits)
    save(graph, path)


ROUGHNESS_BORDER = 0.58


def embedding(path, width):
    weights = np.zeros((30, width), np.float32)
    weights[:, 0] = 1.0 / 30
    bias = np.zeros(width, np.float32)
    bias[0] = -ROUGHNESS_BORDER
    bias[1] = 0.02
    inits = [
        const("s_lo", [4], np.int64), const("e_lo", [34], np.int64),
        const("s_mid", [5], np.int64), const("e_mid", [35], np.int64),
        const("s_hi", [6], np.int64), const("e_hi", [36], np.int64),
        const("axis2", [2], np.int64), const("half", 0.5),
        numpy_helper.from_array(weights, "W"), numpy_helper.from_array(bias, "b"),
    ]
    n = helper.make_node
    nodes = [
        n("Slice", ["feats", "s_lo", "e_lo", "axis2"], ["left"]),
        n("Slice", ["feats", "s_mid", "e_mid", "axis2"], ["centre"]),
        n("Slice", ["feats", "s_hi", "e_hi", "axis2"], ["right"]),
        n("Add", ["left", "right"], ["sides"]),
        n("Mul", ["sides", "half"], ["between"]),
        n("Sub", ["centre", "between"], ["bend"]),
        n("Abs", ["bend"], ["rough"]),
        n("ReduceMean", ["rough"], ["pooled"], axes=[1], keepdims=0),  # [1,30]
        n("MatMul", ["pooled", "W"], ["projected"]),
        n("Add", ["projected", "b"], ["embs"]),
    ]
    graph = helper.make_graph(
        nodes, "embedding", [helper.make_tensor_value_info("feats", F, [1, "T", 80])],
        [helper.make_tensor_value_info("embs", F, [1, width])], inits)
    save(graph, path)


def sortformer(path, hires=True, full_rows=True, chunk_frames="P", sil_count=512):
    bands = np.zeros((128, 8), np.float32)
    bands[0:40, 0] = 1.0 / 40
    bands[55:80, 1] = 1.0 / 25
    chunk_weights = np.tile(bands, (8, 1)) / 8 * 10.0  # mean over the 8 frames, gain 10
    # Silence reads -16.6 in every band; a tone lifts the mean of its bands above -14 and leaks
    # less than that into the other range.
    chunk_bias = np.full(8, 10.0 * 14.0, np.float32)
    chunk_bias[2:] = -20.0
    to_emb = np.zeros((8, 512), np.float32)
    to_emb[:, :8] = np.eye(8)
    inits = [
        numpy_helper.from_array(chunk_weights.astype(np.float32), "Wc"),
        numpy_helper.from_array(chunk_bias, "bc"),
        numpy_helper.from_array(to_emb, "E"),
        numpy_helper.from_array(to_emb.T.copy(), "Et"),
        const("row_shape", [1, -1, 1024], np.int64),
    ]
    n = helper.make_node
    nodes = [
        n("Reshape", ["chunk", "row_shape"], ["rows"]),
        n("MatMul", ["rows", "Wc"], ["chunk_mm"]),
        n("Add", ["chunk_mm", "bc"], ["chunk_logits"]),  # [1,R,8]
        n("MatMul", ["chunk_logits", "E"], ["chunk_pre_encode_embs"]),  # [1,R,512]
        n("MatMul", ["spkcache", "Et"], ["cache_logits"]),
        n("MatMul", ["fifo", "Et"], ["fifo_logits"]),
    ]
    parts = ["cache_logits", "fifo_logits", "chunk_logits"] if full_rows else ["chunk_logits"]
    nodes += [
        n("Concat", parts, ["all_logits"], axis=1),
        n("Sigmoid", ["all_logits"], ["preds_diar"]),
    ]
    outputs = [helper.make_tensor_value_info("preds_diar", F, [1, "N", 8])]
    if hires:
        inits += [
            const("hires_shape", [1, -1, 8], np.int64),
            const("expand_shape", [1, 1, 8, 1], np.int64),
            const("axis2", [2], np.int64),
        ]
        nodes += [
            n("Unsqueeze", ["preds_diar", "axis2"], ["rows4"]),  # [1,N,1,8]
            n("Expand", ["rows4", "expand_shape"], ["rows8"]),  # [1,N,8,8]
            n("Reshape", ["rows8", "hires_shape"], ["preds_hires"]),
        ]
        outputs.append(helper.make_tensor_value_info("preds_hires", F, [1, "H", 8]))
    outputs.append(helper.make_tensor_value_info("chunk_pre_encode_embs", F, [1, "R", 512]))
    inputs = [
        helper.make_tensor_value_info("chunk", F, [1, chunk_frames, 128]),
        helper.make_tensor_value_info("chunk_lengths", I64, [1]),
        helper.make_tensor_value_info("spkcache", F, [1, "S", 512]),
        helper.make_tensor_value_info("spkcache_lengths", I64, [1]),
        helper.make_tensor_value_info("fifo", F, [1, "Q", 512]),
        helper.make_tensor_value_info("fifo_lengths", I64, [1]),
    ]
    graph = helper.make_graph(nodes, "sortformer", inputs, outputs, inits)
    sil = ", ".join(f"{0.001 * (i + 1):.3f}" for i in range(sil_count))
    save(graph, path, {"learnable_sil_emb": sil, "chunk_len": "6"})


def main(out):
    os.makedirs(out, exist_ok=True)
    join = lambda name: os.path.join(out, name)
    segmentation(join("segmentation.onnx"), 589)
    segmentation(join("segmentation_short.onnx"), 588)
    embedding(join("embedding.onnx"), 256)
    embedding(join("embedding_wide.onnx"), 512)
    sortformer(join("sortformer.onnx"))
    sortformer(join("sortformer_fixed.onnx"), chunk_frames=3040)
    sortformer(join("sortformer_v2.onnx"), hires=False)
    sortformer(join("sortformer_short.onnx"), full_rows=False)
    sortformer(join("sortformer_sil511.onnx"), sil_count=511)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
