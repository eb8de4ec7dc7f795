#!/usr/bin/python3
"""Writes the stand-in depth models the depth tests and the benchmark run through ONNX Runtime.

Run with Debian's own interpreter, which has the onnx module (apt package python3-onnx):
    /usr/bin/python3 tests/data/depth/make_models.py
The outputs are committed, so the test run needs no Python. Every model takes "frame_rgb"
[1, 3, h, w] and gives "nearness", names other than a real depth model's, so the tests show that
the names are read from the session.
"""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
OPSET = 17
BIG = 2**62


def const(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def save(name, nodes, out_type=TensorProto.FLOAT, out_shape=None, inits=(), in_shape=(1, 3, "h", "w")):
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("frame_rgb", TensorProto.FLOAT, list(in_shape))],
        [helper.make_tensor_value_info("nearness", out_type, out_shape)],
        initializer=list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="tavelundfx-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    data = model.SerializeToString()
    with open(os.path.join(HERE, name + ".onnx"), "wb") as f:
        f.write(data)
    return data


# The red plane, [1, 1, h, w], as a node list ending in tensor "red".
RED = [helper.make_node("Slice", ["frame_rgb", "s0", "s1", "ax1"], ["red"])]
RED_INITS = [const("s0", [0]), const("s1", [1]), const("ax1", [1])]


def main():
    # The whole input: the last two dimensions are h, w, so the map is the red plane.
    save("identity", [helper.make_node("Identity", ["frame_rgb"], ["nearness"])], out_shape=[1, 3, "h", "w"])
    # One plane, [1, h, w]: the mean of the three planes.
    save("plane", [helper.make_node("ReduceMean", ["frame_rgb"], ["nearness"], axes=[1], keepdims=0)], out_shape=[1, "h", "w"])
    # Half resolution: every second row and column of the red plane.
    save("half", RED + [helper.make_node("Slice", ["red", "h0", "h1", "hax", "hst"], ["nearness"])],
         inits=RED_INITS + [const("h0", [0, 0]), const("h1", [BIG, BIG]), const("hax", [2, 3]),
                            const("hst", [2, 2])], out_shape=[1, 1, "hh", "hw"])
    # Double resolution: the red plane, each value repeated two by two.
    save("double", RED + [helper.make_node("Resize", ["red", "", "scales"], ["nearness"], mode="nearest",
                                           coordinate_transformation_mode="asymmetric",
                                           nearest_mode="floor")],
         inits=RED_INITS + [const("scales", [1, 1, 2, 2], np.float32)], out_shape=[1, 1, "dh", "dw"])
    # One value everywhere.
    save("constant", [helper.make_node("Mul", ["frame_rgb", "zero"], ["z"]),
                      helper.make_node("Add", ["z", "quarter"], ["nearness"])],
         inits=[const("zero", [0.0], np.float32), const("quarter", [0.25], np.float32)], out_shape=[1, 3, "h", "w"])
    # The square root of the normalised red plane: NaN wherever red is below the ImageNet mean.
    save("nan", RED + [helper.make_node("Sqrt", ["red"], ["nearness"])], inits=RED_INITS, out_shape=[1, 1, "h", "w"])
    # A single number.
    save("scalar", [helper.make_node("ReduceMean", ["frame_rgb"], ["nearness"], keepdims=0)], out_shape=[])
    # No values: the last dimension is sliced to nothing.
    save("empty", [helper.make_node("Slice", ["frame_rgb", "e0", "e1", "eax"], ["nearness"])],
         inits=[const("e0", [0]), const("e1", [0]), const("eax", [3])], out_shape=[1, 3, "h", 0])
    # Whole numbers instead of floats.
    save("integer", [helper.make_node("Cast", ["frame_rgb"], ["nearness"], to=TensorProto.INT32)],
         out_type=TensorProto.INT32, out_shape=[1, 3, "h", "w"])
    # Nine dimensions.
    save("ninedim", RED + [helper.make_node("Unsqueeze", ["red", "uax"], ["nearness"])],
         inits=RED_INITS + [const("uax", [0, 1, 2, 3, 4])], out_shape=[1] * 7 + ["h", "w"])
    # A fixed input of 28 x 14: any other working size fails in the run.
    save("fixed", RED + [helper.make_node("Identity", ["red"], ["nearness"])], inits=RED_INITS,
         in_shape=(1, 3, 14, 28), out_shape=[1, 1, 14, 28])
    # Shaped like a real depth model: a few convolutions at half resolution, back up to the
    # working size, [1, h, w].
    rng = np.random.default_rng(17)
    w1 = rng.normal(0, 0.3, (16, 3, 3, 3)).astype(np.float32)
    w2 = rng.normal(0, 0.1, (16, 16, 3, 3)).astype(np.float32)
    w3 = rng.normal(0, 0.1, (1, 16, 3, 3)).astype(np.float32)
    save("bench", [
        helper.make_node("Conv", ["frame_rgb", "w1", "b1"], ["c1"], kernel_shape=[3, 3], strides=[2, 2],
                         pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c1"], ["r1"]),
        helper.make_node("Conv", ["r1", "w2", "b2"], ["c2"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c2"], ["r2"]),
        helper.make_node("Conv", ["r2", "w3", "b3"], ["c3"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node("Resize", ["c3", "", "up"], ["c4"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
        helper.make_node("Squeeze", ["c4", "sq"], ["nearness"]),
    ], inits=[numpy_helper.from_array(w1, "w1"), numpy_helper.from_array(np.zeros(16, np.float32), "b1"),
              numpy_helper.from_array(w2, "w2"), numpy_helper.from_array(np.zeros(16, np.float32), "b2"),
              numpy_helper.from_array(w3, "w3"), numpy_helper.from_array(np.zeros(1, np.float32), "b3"),
              const("up", [1, 1, 2, 2], np.float32), const("sq", [1])], out_shape=[1, "bh", "bw"])

    # Files that are not models: seeded noise, and a model cut short.
    with open(os.path.join(HERE, "garbage.onnx"), "wb") as f:
        f.write(np.random.default_rng(5).integers(0, 256, 512, dtype=np.uint8).tobytes())
    plane = open(os.path.join(HERE, "plane.onnx"), "rb").read()
    with open(os.path.join(HERE, "truncated.onnx"), "wb") as f:
        f.write(plane[: len(plane) // 2])


if __name__ == "__main__":
    main()
