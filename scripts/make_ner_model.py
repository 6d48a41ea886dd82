#!/usr/bin/python3
"""Writes a small stand-in for the personal-data named-entity model, with the real file names,
input and output names, shapes and label set, for tests and benchmarks.

The model labels every token by its id alone: a table of 69 logits per vocabulary entry, read by
Gather. Word-initial pieces of the planted names get their "B-" label, continuation pieces the
"I-" label, everything else "O". The tokenizer is a Unigram file in the tokenizer.json layout of
the real one: SentencePiece's nmt_nfkc precompiled character map, Metaspace, "<s> $A </s>", and
a hand-made vocabulary in which each planted name word is one piece.

Writes into the folder given:
  eu-pii-xlmr-int8.onnx     input_ids, attention_mask [1, L] int64 -> logits [1, L, 69]
  eu-pii-tokenizer.json     the tokenizer
  no_mask.onnx              no attention_mask input
  bad_logits.onnx           logits [1, L, 5]
  labels.json               {"labels": [...69 names], "words": {word: type}}
"""
import base64
import json
import os
import sys
import tempfile

import numpy as np
import onnx
import sentencepiece as spm
from onnx import TensorProto, helper, numpy_helper
from sentencepiece import sentencepiece_model_pb2 as model_pb2

TYPES = ["ACCOUNT_IDENTIFIER", "AUTH_SECRET", "BANK_ACCOUNT_IDENTIFIER", "BIOMETRIC_DATA",
         "CONTACT_HANDLE", "CRIMINAL_OFFENCE_DATA", "DATE_OF_BIRTH", "DEVICE_IDENTIFIER",
         "DOCUMENT_IDENTIFIER", "DOCUMENT_REFERENCE", "EMAIL_ADDRESS", "ETHNIC_ORIGIN",
         "FINANCIAL_AMOUNT", "GEO_LOCATION", "HEALTH_DATA", "IDENTIFYING_LINK", "IP_ADDRESS",
         "LOCATION", "ORGANIZATION_IDENTIFIER", "ORGANIZATION_NAME", "PAYMENT_CARD",
         "PAYMENT_CARD_SECURITY", "PERSON_ALIAS", "PERSON_ATTRIBUTE", "PERSON_IDENTIFIER",
         "PERSON_NAME", "PERSON_ROLE_OR_TITLE", "PHONE_NUMBER", "POLITICAL_OPINION",
         "POSTAL_ADDRESS", "PROPER_NAME", "RELIGION_OR_BELIEF", "SEXUAL_ORIENTATION",
         "TRADE_UNION_MEMBERSHIP", "VEHICLE_IDENTIFIER"]
LABELS = ["O"] + ["B-" + t for t in TYPES] + \
    ["I-" + t for t in TYPES if t not in ("CONTACT_HANDLE", "PERSON_ALIAS")]
assert len(LABELS) == 69

# Planted names: each word is one piece labelled "B-" + its type.
WORDS = {
    "Anna": "PERSON_NAME", "Berg": "PERSON_NAME", "Jürgen": "PERSON_NAME",
    "Groß": "PERSON_NAME", "Hélène": "PERSON_NAME", "Dubois": "PERSON_NAME",
    "Thomas": "PERSON_NAME", "Wright": "PERSON_NAME", "Smit": "PERSON_NAME",
    "Siemens": "ORGANIZATION_NAME", "Renault": "ORGANIZATION_NAME", "Oxfam": "ORGANIZATION_NAME",
    "München": "LOCATION", "Lyon": "LOCATION", "Manchester": "LOCATION",
    "Bürgermeisterin": "PERSON_ROLE_OR_TITLE", "anna@example.org": "EMAIL_ADDRESS",
}
# Pieces that continue the word before them, labelled "I-" + the type.
CONTINUATIONS = {"-Lefèvre": "PERSON_NAME"}

CHARS = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
         ".,;:!?'\"-()[]%_&/@+äöüßéèêàçëïôûÄÖÜÉÈ’")


def charsmap(folder):
    corpus = os.path.join(folder, "charsmap_corpus.txt")
    with open(corpus, "w", encoding="utf-8") as f:
        f.write("\n".join(["the meeting starts at nine", "Café in Zürich", "Anna Berg"] * 20))
    prefix = os.path.join(folder, "charsmap")
    spm.SentencePieceTrainer.train(
        input=corpus, model_prefix=prefix, model_type="unigram", vocab_size=40,
        hard_vocab_limit=False, normalization_rule_name="nmt_nfkc", character_coverage=1.0,
        unk_id=3, bos_id=0, eos_id=2, pad_id=1, minloglevel=2)
    proto = model_pb2.ModelProto()
    with open(prefix + ".model", "rb") as f:
        proto.ParseFromString(f.read())
    for name in ("charsmap_corpus.txt", "charsmap.model", "charsmap.vocab"):
        os.remove(os.path.join(folder, name))
    return base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode("ascii")


def tokenizer_json(folder):
    specials = ["<s>", "<pad>", "</s>", "<unk>"]
    vocab = [[s, 0.0] for s in specials]
    vocab += [["\u2581" + w, -2.0] for w in WORDS]
    vocab += [[w, -2.0] for w in CONTINUATIONS]
    vocab.append(["\u2581", -8.0])
    vocab += [[c, -10.0] for c in CHARS]
    vocab += [["\u2581" + c, -10.5] for c in CHARS]
    added = [{"id": i, "content": s, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i, s in enumerate(specials)]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": charsmap(folder)},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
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


def table(vocab, classes):
    rows = np.zeros((len(vocab), classes), dtype=np.float32)
    for i, (piece, _) in enumerate(vocab):
        label = "O"
        if piece.startswith("\u2581") and piece[1:] in WORDS:
            label = "B-" + WORDS[piece[1:]]
        elif piece in CONTINUATIONS:
            label = "I-" + CONTINUATIONS[piece]
        rows[i, LABELS.index(label) % classes] = 10.0
    return rows


def model(rows, path, with_mask=True):
    classes = rows.shape[1]
    inits = [numpy_helper.from_array(rows, "table"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2")]
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0)]
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"])]
    last = "rows"
    if with_mask:
        inputs.append(helper.make_tensor_value_info("attention_mask", TensorProto.INT64,
                                                    ["batch", "seq"]))
        nodes += [helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
                  helper.make_node("Unsqueeze", ["mask_f", "axis2"], ["mask3"]),
                  helper.make_node("Mul", ["rows", "mask3"], ["masked"])]
        last = "masked"
    nodes.append(helper.make_node("Identity", [last], ["logits"]))
    graph = helper.make_graph(
        nodes, "token_labels", inputs,
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "seq", classes])],
        inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                          producer_name="tolvanmere-tests")
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save_model(m, path)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    tok, vocab = tokenizer_json(folder)
    with open(os.path.join(folder, "eu-pii-tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tok, f, ensure_ascii=False)
    model(table(vocab, 69), os.path.join(folder, "eu-pii-xlmr-int8.onnx"))
    model(table(vocab, 69), os.path.join(folder, "no_mask.onnx"), with_mask=False)
    model(table(vocab, 5), os.path.join(folder, "bad_logits.onnx"))
    with open(os.path.join(folder, "labels.json"), "w", encoding="utf-8") as f:
        json.dump({"labels": LABELS, "words": WORDS}, f, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
