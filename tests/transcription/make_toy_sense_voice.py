"""Writes a tiny model of the SenseVoice shape (model.onnx, tokens.txt) into a folder.

Inputs x [N, T, 560], x_length, language and text_norm [N]; output logits [N, T + 4, V]:
four leading frames for language, emotion, event and normalisation, then every frame
votes for the token "你好", so the runtime decodes exactly that text.
usage: make_toy_sense_voice.py OUT_DIR
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

TOKENS = ["<blank>", "<s>", "</s>", "<|zh|>", "<|en|>", "你好", "<|a|>", "<|b|>"]
V = len(TOKENS)
FEATURES = 560  # 80 mel bins x 7 stacked frames


def main(out_dir):
    body_bias = np.full((V,), -5.0, dtype=np.float32)
    body_bias[TOKENS.index("你好")] = 5.0
    head = np.full((1, 4, V), -5.0, dtype=np.float32)
    for frame, token in enumerate([4, 6, 7, 2]):  # distinct, so that none collapses
        head[0, frame, token] = 5.0
    initializers = [
        numpy_helper.from_array(np.zeros((FEATURES, V), dtype=np.float32), "W"),
        numpy_helper.from_array(body_bias, "B"),
        numpy_helper.from_array(head, "H"),
        numpy_helper.from_array(np.array([4], dtype=np.int32), "four"),
    ]
    nodes = [
        helper.make_node("MatMul", ["x", "W"], ["xw"]),
        helper.make_node("Add", ["xw", "B"], ["body"]),
        helper.make_node("Concat", ["H", "body"], ["logits"], axis=1),
        helper.make_node("Add", ["x_length", "four"], ["logits_length"]),
        helper.make_node("Identity", ["language"], ["language_out"]),
        helper.make_node("Identity", ["text_norm"], ["text_norm_out"]),
    ]
    graph = helper.make_graph(
        nodes, "toy_sense_voice",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", FEATURES]),
         helper.make_tensor_value_info("x_length", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("language", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("text_norm", TensorProto.INT32, ["N"])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "T4", V]),
         helper.make_tensor_value_info("logits_length", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("language_out", TensorProto.INT32, ["N"]),
         helper.make_tensor_value_info("text_norm_out", TensorProto.INT32, ["N"])],
        initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    metadata = {"vocab_size": str(V), "lfr_window_size": "7", "lfr_window_shift": "6", "normalize_samples": "0",
                "with_itn": "14", "without_itn": "15", "lang_auto": "0", "lang_zh": "3", "lang_en": "4",
                "lang_ja": "7", "lang_ko": "8", "lang_yue": "7",
                "neg_mean": ",".join(["0"] * FEATURES), "inv_stddev": ",".join(["1"] * FEATURES)}
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.save(model, f"{out_dir}/model.onnx")
    with open(f"{out_dir}/tokens.txt", "w", encoding="utf-8") as f:
        for i, token in enumerate(TOKENS):
            f.write(f"{token} {i}\n")


if __name__ == "__main__":
    main(sys.argv[1])
