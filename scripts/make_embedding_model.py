#!/usr/bin/python3
"""Writes a small stand-in for the library's sentence-embedding model, with the real file names,
input and output names and shapes, for tests and benchmarks.

The model is a bag of tokens: every token id has a 1024-value row; the hidden state of every
position is the sum of the rows of the sequence's real tokens (attention mask 1). Words of one
meaning group share one row, so "automobile" and "car" land on the same vector while sharing no
letters, and common function words have zero rows. The tokenizer is a hand-written Unigram file in
the tokenizer.json layout (lower-casing, Metaspace, "<s> $A </s>", pad id 1).

Writes into the folder given:
  bge-m3-int8.onnx          input_ids, attention_mask [b, L] int64 -> last_hidden_state [b, L, 1024]
  bge-m3-tokenizer.json     the tokenizer
  with_type_ids.onnx        the same with a third input token_type_ids [b, L]
  dim768.onnx               hidden size 768 instead of 1024
  no_mask.onnx              no attention_mask input
  vocabulary.json           {"words": [...], "groups": [[...], ...], "stopwords": [...]}
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DIM = 1024
OPSET = [helper.make_opsetid("", 13)]

# Words of one group mean the same to the model.
GROUPS = [
    ["car", "automobile", "vehicle"],
    ["wheels", "tyres", "tires"],
    ["trip", "journey", "voyage"],
    ["doctor", "physician"],
    ["money", "cash", "funds"],
    ["house", "home", "dwelling"],
    ["buy", "purchase"],
    ["big", "large", "huge"],
    ["quick", "fast", "rapid"],
    ["child", "kid"],
    ["begin", "start", "commence"],
    ["talk", "speak", "chat"],
    ["ocean", "sea"],
    ["film", "movie"],
    ["lawyer", "attorney"],
    ["holiday", "vacation"],
    ["pets", "cat", "dog", "animals"],
    ["help", "assist", "support"],
]

STOPWORDS = ["the", "a", "an", "and", "of", "to", "in", "on", "for", "with", "we", "is", "was",
             "it", "that", "this", "before", "after", "our", "needed", "new", "at", "be", "by",
             "from", "as", "are", "were", "so", "then", "about", "i", "you", "they", "he", "she"]

# Everyday words of meeting talk, each a meaning of its own.
WORDS = """meeting budget project schedule report team review plan quarter sales customer
product market design launch deadline contract invoice office manager engineer research
interview question answer decision agenda minutes email phone call week month year morning
evening today tomorrow yesterday price cost value growth risk issue problem solution idea
feature release version test quality data number figure chart slide presentation document
file folder library transcript recording speaker voice audio video language translation
summary note action item owner task goal target result outcome feedback comment update status
progress change request approval process policy rule law court judge story history music art
garden kitchen window door river mountain forest city village street station airport hotel
restaurant coffee tea bread water light power energy battery computer screen keyboard printer
network server cloud software hardware system account password security privacy training
lesson teacher student school university science physics chemistry biology medicine health
hospital patient nurse sport football tennis match player coach game score winter summer
spring autumn weather rain snow wind storm morning paper letter parcel delivery shipping
warehouse factory machine tool repair service partner supplier vendor client order payment
refund discount offer campaign brand logo website search index model engine planet star
moon sun bird fish horse flower tree stone glass metal wood cotton silk colour green blue red
yellow purple orange black white export subtitles""".split()


def vocabulary():
    words = []
    for group in GROUPS:
        words.extend(group)
    words.extend(STOPWORDS)
    for w in WORDS:
        if w not in words:
            words.append(w)
    return words


def tokenizer_json(words):
    specials = ["<s>", "<pad>", "</s>", "<unk>"]
    vocab = [[s, 0.0] for s in specials]
    vocab += [["\u2581" + w, -5.0] for w in words]
    vocab.append(["\u2581", -8.0])
    chars = "abcdefghijklmnopqrstuvwxyz0123456789.,;:!?'\"-()[]%_&/"
    vocab += [[c, -10.0] for c in chars]
    vocab += [["\u2581" + c, -10.5] for c in chars]
    added = [{"id": i, "content": s, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i, s in enumerate(specials)]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": {"strategy": "BatchLongest", "direction": "Right", "pad_to_multiple_of": None,
                    "pad_id": 1, "pad_type_id": 0, "pad_token": "<pad>"},
        "added_tokens": added,
        "normalizer": {"type": "Lowercase"},
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581",
                          "prepend_scheme": "always", "split": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "pair": [],
            "special_tokens": {
                "<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always",
                    "split": True},
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False},
    }, vocab


def table(vocab, words, dim):
    rng = np.random.default_rng(20240607)
    rows = np.zeros((len(vocab), dim), dtype=np.float32)
    group_rows = {}
    for group in GROUPS:
        vector = rng.standard_normal(dim).astype(np.float32)
        for w in group:
            group_rows[w] = vector
    for i, (piece, _) in enumerate(vocab):
        if not piece.startswith("\u2581") or piece == "\u2581":
            if i >= 4:
                rows[i] = 0.05 * rng.standard_normal(dim)
            continue
        word = piece[1:]
        if word in STOPWORDS:
            continue
        if word in group_rows:
            rows[i] = group_rows[word]
        elif word in words:
            rows[i] = rng.standard_normal(dim)
        else:
            rows[i] = 0.05 * rng.standard_normal(dim)
    return rows


def model(rows, path, with_type_ids=False, with_mask=True):
    dim = rows.shape[1]
    inits = [numpy_helper.from_array(rows, "table"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1"),
             numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero")]
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0)]
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"])]
    summed = "rows"
    if with_mask:
        inputs.append(helper.make_tensor_value_info("attention_mask", TensorProto.INT64,
                                                    ["batch", "seq"]))
        nodes += [helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
                  helper.make_node("Unsqueeze", ["mask_f", "axis2"], ["mask3"]),
                  helper.make_node("Mul", ["rows", "mask3"], ["masked"])]
        summed = "masked"
    nodes += [helper.make_node("ReduceSum", [summed, "axis1"], ["bag"], keepdims=1),
              helper.make_node("Mul", ["rows", "zero"], ["zeros"])]
    last = "bag_zeros"
    nodes.append(helper.make_node("Add", ["zeros", "bag"], [last]))
    if with_type_ids:
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64,
                                                    ["batch", "seq"]))
        nodes += [helper.make_node("Cast", ["token_type_ids"], ["types_f"], to=TensorProto.FLOAT),
                  helper.make_node("Unsqueeze", ["types_f", "axis2"], ["types3"]),
                  helper.make_node("Mul", ["types3", "zero"], ["types0"]),
                  helper.make_node("Add", [last, "types0"], ["with_types"])]
        last = "with_types"
    nodes.append(helper.make_node("Identity", [last], ["last_hidden_state"]))
    graph = helper.make_graph(
        nodes, "bag_of_tokens", inputs,
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                       ["batch", "seq", dim])], inits)
    m = helper.make_model(graph, opset_imports=OPSET, producer_name="tolvanmere-tests")
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save_model(m, path)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    words = vocabulary()
    tok, vocab = tokenizer_json(words)
    with open(os.path.join(folder, "bge-m3-tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tok, f, ensure_ascii=False)
    rows = table(vocab, words, DIM)
    model(rows, os.path.join(folder, "bge-m3-int8.onnx"))
    model(rows, os.path.join(folder, "with_type_ids.onnx"), with_type_ids=True)
    model(rows, os.path.join(folder, "no_mask.onnx"), with_mask=False)
    model(table(vocab, words, 768), os.path.join(folder, "dim768.onnx"))
    with open(os.path.join(folder, "vocabulary.json"), "w", encoding="utf-8") as f:
        json.dump({"words": WORDS, "groups": GROUPS, "stopwords": STOPWORDS}, f)


if __name__ == "__main__":
    main(sys.argv[1])
