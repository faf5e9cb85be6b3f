#!/usr/bin/env python3
"""Runs one of the README's examples on a coded take and checks what it
heard: a coded English folder (pev_model_tool --coded-take, phone branch
only, as scripts/run_demo.sh does) hears exactly the words the take codes.

usage: check_take.py MODEL_TOOL KIND COMMAND...
KIND is "engine" (the example takes <option file> <take.wav> <text>) or
"kit" (it takes <home> <resources> <take.wav> <text>, the resources folder
holding the model package)."""

import json
import os
import subprocess
import sys
import tarfile
import tempfile

TAKE = "hh ax l ow : hello | w er l d : wor@@ ld"
TEXT = "hello world"


def coded_folder(tool, work):
    folder = os.path.join(work, "en-US")
    wav = os.path.join(work, "take.wav")
    env = dict(os.environ, LD_PRELOAD="")
    config = subprocess.run([tool, folder, "en-US", "--coded-take", wav, TAKE], env=env, check=True,
                            capture_output=True, text=True).stdout.strip()
    with open(config, "a") as f:
        f.write("two-output=false\n")  # read-aloud on the phone branch alone (a later line wins)
    return folder, config, wav


def model_package(folder, config, resources):
    """The kit's package of the folder: model/pev/en-US/ with "config" and
    "version.txt", and the version text beside it."""
    os.rename(config, os.path.join(folder, "config"))
    with open(os.path.join(folder, "version.txt"), "w") as f:
        f.write("1.0.0")
    os.makedirs(resources)
    with tarfile.open(os.path.join(resources, "en-US.tar.gz"), "w:gz") as tar:
        tar.add(folder, arcname="model/pev/en-US")
    with open(os.path.join(resources, "en-US.txt"), "w") as f:
        f.write("1.0.0\n")


def result_document(output):
    """The result document in the example's output: the first JSON value in
    it (one line or several) that holds an object with "wordInfo", at any
    depth (a JSON text in a string counts)."""
    def find(value):
        if isinstance(value, str) and value.startswith("{"):
            value = json.loads(value)
        if isinstance(value, dict):
            if "wordInfo" in value:
                return value
            value = list(value.values())
        if isinstance(value, list):
            for item in value:
                found = find(item)
                if found is not None:
                    return found
        return None

    decoder = json.JSONDecoder()
    at = output.find("{")
    while at >= 0:
        try:
            value, end = decoder.raw_decode(output, at)
        except json.JSONDecodeError:
            at = output.find("{", at + 1)
            continue
        found = find(value)
        if found is not None:
            return found
        at = output.find("{", end)
    raise AssertionError("no result document in the output:\n" + output)


def main():
    tool, kind, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as work:
        folder, config, wav = coded_folder(tool, work)
        if kind == "kit":
            resources = os.path.join(work, "resources")
            model_package(folder, config, resources)
            args = [os.path.join(work, "home"), resources, wav, TEXT]
        else:
            args = [config, wav, TEXT]
        done = subprocess.run(command + args, capture_output=True, text=True, timeout=600)
        sys.stdout.write(done.stdout)
        sys.stderr.write(done.stderr)
        assert done.returncode == 0, f"the example ended with status {done.returncode}"
        result = result_document(done.stdout)
        # Both words heard as read, in order, each "normal", full accuracy.
        words = [(w.get("refText"), w.get("hypothesis"), w.get("type")) for w in result["wordInfo"]]
        assert words == [("hello", "hello", "normal"), ("world", "world", "normal")], words
        assert result.get("hypothesis") == "hello world", result.get("hypothesis")
        assert result.get("accuracy") == 100, result.get("accuracy")
    print("check_take: the example heard and scored the coded take")


if __name__ == "__main__":
    main()
