"""Writes a toy local translation model folder: encoder_model_int8.onnx,
decoder_model_merged_int8.onnx, tokenizer.json and (optionally) generation_config.json.

The decoder has the real input and output names and the 6 layers x 8 heads x 64 cache
geometry. Its next token is a table function of the current one; on top of that a large
logit goes to the token "▁ERROR" whenever the caller feeds it inconsistent state:
use_cache_branch that does not match the cache length, decoder caches of the wrong length,
order or content, encoder caches that are not the first step's, or a mask that is not all
ones over the source.

usage: make_toy_opus.py OUT_DIR SPEC_JSON       (spec keys: see main)
       make_toy_opus.py charsmap SPM_MODEL      (prints the model's character map, base64)
"""
import base64
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB = ["</s>", "<unk>", "\u2581hello", "\u2581world", "\u2581Hello", "\u2581World", ".", "\u2581ERROR",
         "\u2581a", "\u2581b", "\u2581c", "\u2581d", "\u2581x", "\u2581y", "\u2581z", "\u2581w", "\u2581", "<pad>"]
SPECIAL = {0: "</s>", 1: "<unk>", 17: "<pad>"}
ERR = 7
START = 17
LAYERS, HEADS, HEAD = 6, 8, 64
OPSET = 17


def tokenizer_json(with_eos, size):
    vocab = []
    for i, piece in enumerate(VOCAB):
        score = 0.0 if i in SPECIAL else (-1.0 if i < 8 else -2.0)
        if piece == "\u2581":
            score = -5.0
        vocab.append([piece, score])
    vocab = vocab[:size]
    single = [{"Sequence": {"id": "A", "type_id": 0}}]
    if with_eos:
        single.append({"SpecialToken": {"id": "</s>", "type_id": 0}})
    return {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for i, t in SPECIAL.items()],
        "normalizer": {"type": "Precompiled", "precompiled_charsmap": None},
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True,
                          "prepend_scheme": "always"},
        "post_processor": {"type": "TemplateProcessing", "single": single,
                           "pair": single, "special_tokens": {"</s>": {"id": "</s>", "ids": [0], "tokens": ["</s>"]}}},
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True,
                    "prepend_scheme": "always"},
        "model": {"type": "Unigram", "unk_id": 1, "vocab": vocab, "byte_fallback": False},
    }


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def encoder_model(vocab, hidden):
    emb = np.array([[0.5 + ((i * 7 + j) % 8) / 16.0 for j in range(hidden)] for i in range(vocab)], dtype=np.float32)
    nodes = [
        helper.make_node("Gather", ["emb", "input_ids"], ["embedded"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "minus_one"], ["mask_3d"]),
        helper.make_node("Mul", ["embedded", "mask_3d"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes, "toy_encoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "n"])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "n", hidden])],
        [const("emb", emb), const("minus_one", np.array([-1], dtype=np.int64))])
    return graph


def cache_names(prefix):
    out = []
    for layer in range(LAYERS):
        for part in ("decoder", "encoder"):
            for kind in ("key", "value"):
                out.append((f"{prefix}.{layer}.{part}.{kind}", layer, part, kind))
    return out


def ident(layer, kind):
    return float(2 * layer + (1 if kind == "value" else 0) + 1)


def decoder_model(spec, hidden, vocab):
    nodes, inits = [], []
    bench = spec.get("bench", False)
    mask_input = spec.get("mask_input", False)
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, 1]),
              helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "n", hidden])]
    if mask_input:
        inputs.append(helper.make_tensor_value_info("encoder_attention_mask", TensorProto.INT64, [1, "n"]))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    for name, _, part, _ in cache_names("past_key_values"):
        inputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT,
                                                    [1, HEADS, "past_" + part, HEAD]))
    inits += [const("flat_one", np.array([1], dtype=np.int64)),
              const("hs_4d", np.array([1, 1, -1, HEAD], dtype=np.int64)),
              const("heads_1", np.array([1, HEADS, 1, 1], dtype=np.int64)),
              const("new_slot", np.ones((1, HEADS, 1, HEAD), dtype=np.float32))]
    nodes.append(helper.make_node("Reshape", ["input_ids", "flat_one"], ["cur"]))

    if bench:
        rng = np.random.default_rng(5)
        inits.append(const("emb_out", rng.random((vocab, hidden), dtype=np.float32)))
        w = rng.standard_normal((hidden, vocab), dtype=np.float32) * 0.05
        w[:, 0] = -10.0  # never the end token: decoding runs as long as asked
        inits.append(const("w_out", w))
        nodes += [helper.make_node("Gather", ["emb_out", "cur"], ["h"], axis=0),
                  helper.make_node("MatMul", ["h", "w_out"], ["row"])]
        final_row = "row"
    else:
        table = np.full((vocab, vocab), spec.get("default_logit", -20.0), dtype=np.float32)
        table[:, 0] = spec.get("eos_logit", 0.0)
        table[:, ERR] = -100.0
        for cur, nxt, logit in spec.get("table", []):
            table[cur, nxt] = logit
        positions = np.zeros((vocab,), dtype=np.float32)
        checked = np.zeros((vocab,), dtype=np.float32)
        positions[START], checked[START] = 0.0, 1.0
        for tok, pos in spec.get("positions", {}).items():
            positions[int(tok)] = pos
            checked[int(tok)] = 1.0
        err_row = np.zeros((vocab,), dtype=np.float32)
        err_row[ERR] = 1000.0
        inits += [const("table", table), const("positions", positions), const("checked", checked),
                  const("err_row", err_row), const("zero_f", np.array(0.0, dtype=np.float32)),
                  const("half", np.array([0.5], dtype=np.float32)),
                  const("slot_size", np.array(float(HEADS * HEAD), dtype=np.float32))]
        nodes += [helper.make_node("Gather", ["table", "cur"], ["row"], axis=0),
                  helper.make_node("Gather", ["positions", "cur"], ["pos"], axis=0),
                  helper.make_node("Gather", ["checked", "cur"], ["check"], axis=0),
                  helper.make_node("Cast", ["use_cache_branch"], ["flag_f"], to=TensorProto.FLOAT),
                  helper.make_node("Shape", ["past_key_values.0.decoder.key"], ["p0"], start=2, end=3),
                  helper.make_node("Cast", ["p0"], ["p0_f"], to=TensorProto.FLOAT),
                  helper.make_node("Greater", ["p0_f", "zero_f"], ["has_past"]),
                  helper.make_node("Cast", ["has_past"], ["has_past_f"], to=TensorProto.FLOAT),
                  helper.make_node("Sub", ["flag_f", "has_past_f"], ["flag_diff"]),
                  helper.make_node("Abs", ["flag_diff"], ["v_flag"]),
                  helper.make_node("ReduceSum", ["encoder_hidden_states"], ["hs_sum"], keepdims=0)]
        terms = ["v_flag"]
        for name, layer, part, kind in cache_names("past_key_values"):
            c = ident(layer, kind)
            base = name.replace(".", "_")
            inits.append(const(base + "_c", np.array(c, dtype=np.float32)))
            nodes.append(helper.make_node("ReduceSum", [name], [base + "_sum"], keepdims=0))
            if part == "decoder":
                # Every cached position holds the layer's mark: the sum is pos x 512 x mark.
                nodes += [helper.make_node("Mul", ["pos", "slot_size"], [base + "_e0"]),
                          helper.make_node("Mul", [base + "_e0", base + "_c"], [base + "_exp"]),
                          helper.make_node("Sub", [base + "_sum", base + "_exp"], [base + "_d"]),
                          helper.make_node("Abs", [base + "_d"], [base + "_ad"]),
                          helper.make_node("Mul", [base + "_ad", "check"], [base + "_t"])]
            else:
                # The first step's cross-attention cache is 8 copies of the hidden states x mark.
                nodes += [helper.make_node("Mul", ["hs_sum", base + "_c"], [base + "_e0"]),
                          helper.make_node("Mul", [base + "_e0", const_name(inits, "eight", float(HEADS))],
                                           [base + "_exp"]),
                          helper.make_node("Sub", [base + "_sum", base + "_exp"], [base + "_d"]),
                          helper.make_node("Abs", [base + "_d"], [base + "_ad"]),
                          helper.make_node("Mul", [base + "_ad", "flag_f"], [base + "_t"])]
            terms.append(base + "_t")
        if mask_input:
            nodes += [helper.make_node("Cast", ["encoder_attention_mask"], ["m_f"], to=TensorProto.FLOAT),
                      helper.make_node("ReduceSum", ["m_f"], ["m_sum"], keepdims=0),
                      helper.make_node("Shape", ["encoder_hidden_states"], ["n_i"], start=1, end=2),
                      helper.make_node("Cast", ["n_i"], ["n_f"], to=TensorProto.FLOAT),
                      helper.make_node("Sub", ["m_sum", "n_f"], ["m_d"]),
                      helper.make_node("Abs", ["m_d"], ["v_mask"])]
            terms.append("v_mask")
        nodes += [helper.make_node("Sum", terms, ["v_all"]),
                  helper.make_node("Greater", ["v_all", "half"], ["bad"]),
                  helper.make_node("Cast", ["bad"], ["bad_f"], to=TensorProto.FLOAT),
                  helper.make_node("Mul", ["err_row", "bad_f"], ["err_add"]),
                  helper.make_node("Add", ["row", "err_add"], ["final_row"])]
        final_row = "final_row"

    logits_shape = [1, vocab] if spec.get("logits_2d") else [1, 1, vocab]
    inits.append(const("logits_shape", np.array(logits_shape, dtype=np.int64)))
    nodes.append(helper.make_node("Reshape", [final_row, "logits_shape"], ["logits"]))
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, logits_shape)]

    if hidden == HEADS * HEAD:
        # The real geometry: the hidden width splits into the heads.
        inits.append(const("hs_split", np.array([1, -1, HEADS, HEAD], dtype=np.int64)))
        nodes += [helper.make_node("Reshape", ["encoder_hidden_states", "hs_split"], ["hs_r"]),
                  helper.make_node("Transpose", ["hs_r"], ["hs_heads"], perm=[0, 2, 1, 3])]
    else:
        nodes += [helper.make_node("Reshape", ["encoder_hidden_states", "hs_4d"], ["hs_r"]),
                  helper.make_node("Expand", ["hs_r", "heads_1"], ["hs_heads"])]
    then_nodes, else_nodes, then_out, else_out = [], [], [], []
    for name, layer, part, kind in cache_names("present"):
        past = name.replace("present", "past_key_values")
        c = ident(layer, kind)
        if part == "decoder":
            mark = name.replace(".", "_") + "_slot"
            inits.append(const(mark + "_c", np.array(c, dtype=np.float32)))
            nodes += [helper.make_node("Mul", ["new_slot", mark + "_c"], [mark]),
                      helper.make_node("Concat", [past, mark], [name], axis=2)]
        else:
            then_nodes.append(helper.make_node("Identity", [past], [name + "_then"]))
            cname = name.replace(".", "_") + "_c"
            inits.append(const(cname, np.array(c, dtype=np.float32)))
            else_nodes.append(helper.make_node("Mul", ["hs_heads", cname], [name + "_else"]))
            then_out.append(helper.make_tensor_value_info(name + "_then", TensorProto.FLOAT, None))
            else_out.append(helper.make_tensor_value_info(name + "_else", TensorProto.FLOAT, None))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, HEADS, None, HEAD]))
    enc_present = [n for n, _, part, _ in cache_names("present") if part == "encoder"]
    nodes.append(helper.make_node(
        "If", ["use_cache_branch_scalar"], enc_present,
        then_branch=helper.make_graph(then_nodes, "use_cache", [], then_out),
        else_branch=helper.make_graph(else_nodes, "first_step", [], else_out)))
    inits.append(const("scalar_shape", np.array([], dtype=np.int64)))
    nodes.insert(0, helper.make_node("Reshape", ["use_cache_branch", "scalar_shape"], ["use_cache_branch_scalar"]))
    return helper.make_graph(nodes, "toy_decoder", inputs, outputs, inits)


def const_name(inits, name, value):
    if not any(i.name == name for i in inits):
        inits.append(const(name, np.array(value, dtype=np.float32)))
    return name


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.save(model, path)


def main(out_dir, spec):
    bench = spec.get("bench", False)
    hidden = 512 if bench else HEAD
    vocab = 8000 if bench else len(VOCAB)
    save(encoder_model(vocab, hidden), f"{out_dir}/encoder_model_int8.onnx")
    save(decoder_model(spec, hidden, vocab), f"{out_dir}/decoder_model_merged_int8.onnx")
    with open(f"{out_dir}/tokenizer.json", "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(spec.get("with_eos", True), spec.get("tokenizer_vocab", len(VOCAB))), f, ensure_ascii=False, indent=1)
    config = spec.get("generation_config", {"decoder_start_token_id": START, "eos_token_id": 0})
    if config is not None:
        with open(f"{out_dir}/generation_config.json", "w", encoding="utf-8") as f:
            json.dump(config, f)


def read_varint(data, at):
    shift = value = 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, at


def fields(data):
    at = 0
    while at < len(data):
        key, at = read_varint(data, at)
        wire = key & 7
        if wire == 0:
            value, at = read_varint(data, at)
        elif wire == 1:
            value, at = data[at:at + 8], at + 8
        elif wire == 5:
            value, at = data[at:at + 4], at + 4
        else:
            length, at = read_varint(data, at)
            value, at = data[at:at + length], at + length
        yield key >> 3, value


def charsmap(model_file):
    with open(model_file, "rb") as f:
        data = f.read()
    for number, value in fields(data):
        if number == 3:  # normalizer_spec
            for inner, blob in fields(value):
                if inner == 2:  # precompiled_charsmap
                    return base64.b64encode(blob).decode()
    return ""


if __name__ == "__main__":
    if sys.argv[1] == "charsmap":
        print(charsmap(sys.argv[2]))
    else:
        main(sys.argv[1], json.loads(sys.argv[2]))
