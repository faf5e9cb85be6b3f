#!/usr/bin/python3
"""Toy support-vector models of the test kit.

For each default feature-list length of the prosody detectors (10, 5 and 11
features) this draws synthetic feature vectors, scales them with svm-scale
(its range file is the detector's norm file) and trains three models with
svm-train: two-class linear, two-class RBF and three-class RBF. Held-out
points, with svm-predict's labels and the library's decision values, go to a
reference file per model, so the engine's reader and scorer can be checked
against the trainer itself.

Label order: the training files list class 1 first, so the two-class models
say "label 1 0" and a positive decision means label 1; the three-class files
list 1, 2, 0, so the class that wins when every pairwise decision is
negative carries label 0.

Usage: make_toy_models.py [OUT_DIR]   (default: this script's folder)
       make_toy_models.py --check     (regenerate into a scratch folder and
                                       compare with the committed files)
Needs Debian's libsvm-tools and python3-libsvm.
"""
import filecmp
import os
import random
import subprocess
import sys
import tempfile

try:
    from svmutil import svm_load_model, svm_predict, svm_read_problem
except ImportError:  # newer layouts of the Python binding
    from libsvm.svmutil import svm_load_model, svm_predict, svm_read_problem

HERE = os.path.dirname(os.path.abspath(__file__))
FEATURE_SETS = {"f10": 10, "f5": 5, "f11": 11}
# name -> (svm-train options, classes in training-file order)
MODELS = {
    "linear": (["-t", "0", "-c", "1"], [1, 0]),
    "rbf": (["-t", "2", "-g", "0.2", "-c", "4"], [1, 0]),
    "rbf3": (["-t", "2", "-g", "0.2", "-c", "4"], [1, 2, 0]),
}
TRAIN_PER_CLASS = 25
HELD_OUT = 12
SEED = 20240517


def run(args, stdout=None):
    subprocess.run(args, check=True, stdout=stdout, stderr=subprocess.DEVNULL)


def feature_scales(n):
    # Features of very different sizes, so scaling matters.
    return [(0.5, 1.0, 20.0, 0.05, 300.0)[j % 5] * (1 + j // 5) for j in range(n)]


def draw(rng, n, cls, scales):
    centre = {1: 0.8, 0: -0.8, 2: 0.0}[cls]
    out = []
    for j, s in enumerate(scales):
        sign = 1 if j % 2 == 0 else -1
        lean = centre if cls != 2 else (1.2 if j % 3 == 0 else -1.2)
        out.append(round(s * (sign * lean + rng.gauss(0.0, 0.9)) + 10.0 * s, 4))
    return out


def line(label, values):
    return "%d %s\n" % (label, " ".join("%d:%s" % (j + 1, repr(v)) for j, v in enumerate(values)))


def check_constant_feature(work):
    # svm-scale leaves a feature out (value 0) when its range is constant;
    # the engine's norm reader must do the same.
    rng_file = os.path.join(work, "constant.range")
    with open(rng_file, "w") as f:
        f.write("x\n-1 1\n1 0 10\n2 5 5\n")
    data = os.path.join(work, "constant.txt")
    with open(data, "w") as f:
        f.write("1 1:7.5 2:5\n")
    with open(os.path.join(work, "constant.scaled"), "w") as out:
        run(["svm-scale", "-r", rng_file, data], stdout=out)
    scaled = open(os.path.join(work, "constant.scaled")).read().split()
    if scaled != ["1", "1:0.5"]:
        sys.exit("svm-scale no longer drops a constant feature: %r" % scaled)


def write_set(out_dir, work, name, n, rng):
    scales = feature_scales(n)
    sets = {}
    for model, (_, classes) in MODELS.items():
        train = [(c, draw(rng, n, c, scales)) for c in classes for _ in range(TRAIN_PER_CLASS)]
        held = [(c, draw(rng, n, c, scales)) for _ in range(HELD_OUT) for c in classes]
        sets[model] = (train, held)
    everything = os.path.join(work, name + "_all.txt")
    with open(everything, "w") as f:
        for train, _ in sets.values():
            f.writelines(line(c, v) for c, v in train)
    norm = os.path.join(out_dir, name + ".norm")
    with open(os.devnull, "w") as null:
        run(["svm-scale", "-l", "-1", "-u", "1", "-s", norm, everything], stdout=null)
    for model, (options, classes) in MODELS.items():
        train, held = sets[model]
        stem = os.path.join(work, "%s_%s" % (name, model))
        for part, rows in (("train", train), ("held", held)):
            with open(stem + "." + part, "w") as f:
                f.writelines(line(c, v) for c, v in rows)
            with open(stem + "." + part + ".scaled", "w") as out:
                run(["svm-scale", "-r", norm, stem + "." + part], stdout=out)
        model_path = os.path.join(out_dir, "%s_%s.model" % (name, model))
        run(["svm-train", "-q"] + options + [stem + ".train.scaled", model_path])
        labels_line = [l for l in open(model_path) if l.startswith("label ")][0].split()[1:]
        if [int(x) for x in labels_line] != classes:
            sys.exit("%s: label line %r, expected %r" % (model_path, labels_line, classes))
        run(["svm-predict", stem + ".held.scaled", model_path, stem + ".predicted"], stdout=subprocess.DEVNULL)
        predicted = [int(float(x)) for x in open(stem + ".predicted").read().split()]
        y, x = svm_read_problem(stem + ".held.scaled")
        _, _, decisions = svm_predict(y, x, svm_load_model(model_path), "-q")
        with open(os.path.join(out_dir, "%s_%s.ref" % (name, model)), "w") as f:
            f.write("# svm-predict label, decision values (one per class pair), raw features\n")
            for (c, raw), label, dec in zip(held, predicted, decisions):
                # Points too close to a boundary say nothing about the scorer.
                if min(abs(d) for d in dec) < 0.05:
                    continue
                f.write("%d %s %s\n" % (label, " ".join("%.9g" % d for d in dec), " ".join(repr(v) for v in raw)))


def generate(out_dir):
    rng = random.Random(SEED)
    with tempfile.TemporaryDirectory() as work:
        check_constant_feature(work)
        for name, n in FEATURE_SETS.items():
            write_set(out_dir, work, name, n, rng)


def outputs():
    return ["%s.norm" % s for s in FEATURE_SETS] + [
        "%s_%s.%s" % (s, m, ext) for s in FEATURE_SETS for m in MODELS for ext in ("model", "ref")]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--check":
        with tempfile.TemporaryDirectory() as fresh:
            generate(fresh)
            stale = [f for f in outputs() if not filecmp.cmp(os.path.join(fresh, f), os.path.join(HERE, f), False)]
        if stale:
            sys.exit("toy models differ from a fresh run: " + ", ".join(stale))
        print("toy models match a fresh run of the trainer")
        return
    generate(sys.argv[1] if len(sys.argv) > 1 else HERE)


if __name__ == "__main__":
    main()
