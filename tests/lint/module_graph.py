"""The module graph against the README's layout.

The graph comes from the link lines of src/**/CMakeLists.txt (each library target belongs to the
folder that declares it). The README's layout table names every folder under src/ and says
whether a module is generic or domain; its text states the length of the longest dependency
chain. Checked: every folder is listed, every module has a kind, no generic module depends on a
domain module, the graph has no cycle, and the stated depth is the real one.

Usage: module_graph.py <source root>   (runs the checks on the tree, then on made-up trees)
"""

import pathlib
import re
import sys
import tempfile
import unittest

KINDS = {"generic", "domain", "data"}
DEPTH_TEXT = re.compile(r"longest dependency chain runs through \*\*(\d+)\*\* modules")
ROW = re.compile(r"^\|\s*`src/([\w/]+?)/?`\s*\|\s*(\w+)\s*\|")
CALL = re.compile(r"\b(add_library|target_link_libraries|command_group)\s*\(([^()]*)\)")


def read_graph(src):
    """Targets with their folders, and each target's dependencies among them."""
    folders, calls = {}, []
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        folder = cmake.parent.relative_to(src).as_posix()
        text = re.sub(r"#[^\n]*", "", cmake.read_text())
        for kind, args in CALL.findall(text):
            words = args.split()
            if not words:
                continue
            if kind == "add_library":
                folders[words[0]] = folder
            else:
                calls.append((kind, words))
    deps = {target: set() for target in folders}
    for kind, words in calls:
        if kind == "command_group":
            # commands/CMakeLists.txt: each group links the modules its handlers live in.
            if "MODULES" not in words:
                continue
            target, named = "tolvanmere_commands", words[words.index("MODULES") + 1 :]
        else:
            target, named = words[0], words[1:]
        if target in deps:
            deps[target].update(n for n in named if n in folders and n != target)
    return folders, deps


def longest_chain(deps):
    """The longest dependency chain, top first; raises on a cycle."""
    chains, visiting = {}, set()

    def chain(target):
        if target in chains:
            return chains[target]
        if target in visiting:
            raise ValueError(f"cycle through {target}")
        visiting.add(target)
        below = max((chain(d) for d in sorted(deps[target])), key=len, default=[])
        visiting.discard(target)
        chains[target] = [target] + below
        return chains[target]

    return max((chain(t) for t in sorted(deps)), key=len, default=[])


def read_layout(readme):
    text = readme.read_text()
    section = text.split("\n## Layout", 1)[1].split("\n## ", 1)[0]
    kinds = {}
    for line in section.splitlines():
        match = ROW.match(line)
        if match:
            kinds[match.group(1)] = match.group(2)
    depth = DEPTH_TEXT.search(section)
    return kinds, int(depth.group(1)) if depth else None


def problems(root):
    """Everything wrong with the tree at `root`, one text each."""
    src = root / "src"
    kinds, stated_depth = read_layout(root / "README.md")
    folders, deps = read_graph(src)
    found = []
    for folder in sorted(p.relative_to(src).as_posix() for p in src.rglob("*") if p.is_dir()):
        if folder not in kinds:
            found.append(f"src/{folder}/ is missing from the README's layout")
    for folder, kind in sorted(kinds.items()):
        if kind not in KINDS:
            found.append(f"src/{folder}/ has the kind '{kind}', not one of {sorted(KINDS)}")
        elif not (src / folder).is_dir():
            found.append(f"the README lists src/{folder}/, which does not exist")
    for target, folder in sorted(folders.items()):
        if kinds.get(folder) not in ("generic", "domain"):
            found.append(f"{target} (src/{folder}/) is listed as neither generic nor domain")
    for target in sorted(deps):
        if kinds.get(folders[target]) != "generic":
            continue
        for dep in sorted(deps[target]):
            if kinds.get(folders[dep]) == "domain":
                found.append(f"generic {target} depends on domain {dep}")
    try:
        chain = longest_chain(deps)
    except ValueError as cycle:
        return found + [str(cycle)]
    if stated_depth is None:
        found.append("the README's layout states no depth of the module graph")
    elif stated_depth != len(chain):
        found.append(
            f"the README states a depth of {stated_depth}, the graph's longest chain has "
            f"{len(chain)} modules: {' -> '.join(chain)}"
        )
    return found


class ThisTree(unittest.TestCase):
    def test_graph_matches_the_layout(self):
        self.assertEqual(problems(ROOT), [])


def make_tree(base, links, layout, depth):
    """A source tree: {folder: [linked folders]}, {folder: kind}, the stated depth."""
    for folder, linked in links.items():
        path = base / "src" / folder
        path.mkdir(parents=True, exist_ok=True)
        name = "tolvanmere_" + folder.replace("/", "_")
        lines = [f"add_library({name} a.cpp)"]
        if linked:
            names = " ".join("tolvanmere_" + d.replace("/", "_") for d in linked)
            lines.append(f"target_link_libraries({name} PUBLIC {names}  # why\n  PRIVATE fmt::fmt)")
        (path / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
    rows = "".join(f"| `src/{folder}/` | {kind} | what |\n" for folder, kind in layout.items())
    (base / "README.md").write_text(
        "# Product\n\n## Layout\n\n| folder | kind | what |\n|---|---|---|\n" + rows
        + f"\nThe longest dependency chain runs through **{depth}** modules.\n\n## Tests\n"
    )
    return base


class MadeUpTrees(unittest.TestCase):
    """The checks themselves, on small trees with one fault each."""

    LINKS = {"util": [], "db": ["util"], "pipeline": ["db", "util"], "app": ["pipeline"]}
    KINDS = {"util": "generic", "db": "generic", "pipeline": "domain", "app": "domain"}

    def check(self, links=None, kinds=None, depth=4):
        with tempfile.TemporaryDirectory() as tmp:
            root = make_tree(pathlib.Path(tmp), links or self.LINKS, kinds or self.KINDS, depth)
            return problems(root)

    def test_a_sound_tree_passes(self):
        self.assertEqual(self.check(), [])

    def test_faults_are_named(self):
        cases = [
            ("generic links domain", dict(links={**self.LINKS, "db": ["util", "pipeline"]}),
             "generic tolvanmere_db depends on domain tolvanmere_pipeline"),
            ("depth stated wrong", dict(depth=3), "states a depth of 3"),
            ("folder not listed", dict(kinds={k: v for k, v in self.KINDS.items() if k != "app"}),
             "src/app/ is missing"),
            ("module listed as data", dict(kinds={**self.KINDS, "db": "data"}),
             "tolvanmere_db (src/db/) is listed as neither"),
            ("unknown kind", dict(kinds={**self.KINDS, "app": "shell"}), "has the kind 'shell'"),
            ("cycle", dict(links={**self.LINKS, "util": ["app"]}), "cycle through"),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                found = self.check(**args)
                self.assertTrue(any(expected in p for p in found), found)

    def test_nested_module_and_data_folder(self):
        links = {**self.LINKS, "pipeline/engine": ["db"], "pipeline": ["db", "pipeline/engine"]}
        kinds = {**self.KINDS, "pipeline/engine": "domain"}
        self.assertEqual(self.check(links, kinds, depth=5), [])
        with tempfile.TemporaryDirectory() as tmp:
            root = make_tree(pathlib.Path(tmp), self.LINKS, self.KINDS, 4)
            (root / "src" / "app" / "icons").mkdir()
            self.assertEqual(problems(root), ["src/app/icons/ is missing from the README's layout"])


if __name__ == "__main__":
    ROOT = pathlib.Path(sys.argv.pop(1)).resolve()
    unittest.main(verbosity=2)
