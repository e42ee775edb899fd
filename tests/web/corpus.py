"""corpus: writes the corpus and speeds of test_targets into a folder, for the web build's tests."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import test_targets  # noqa: E402  (needs DAHTONE and EXAMPLES set, as harness does)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    inputs = []
    for i, (name, data) in enumerate(test_targets.corpus().items()):
        path = os.path.join(folder, "%d.txt" % i)
        with open(path, "wb") as f:
            f.write(data)
        inputs.append({"name": name, "path": path})
    with open(os.path.join(folder, "corpus.json"), "w") as f:
        json.dump({"inputs": inputs, "speeds": test_targets.SPEEDS}, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
