"""The module graph against the README's layout, and the code's includes against the graph.

The graph comes from the link lines of src/**/CMakeLists.txt (each library target belongs to the
folder that declares it). The README's layout table names every folder under src/ and says
whether a module is generic or domain; its text states the length of the longest dependency
chain. Checked: every folder is listed, every module has a kind, no generic module depends on a
domain module, the graph has no cycle, the stated depth is the real one, and every `#include` of
another module's header is one the including target's link lines allow: a module it links, or
one that such a module links PUBLIC (as CMake passes usage requirements on); and the other way,
every link between modules is used by an include of a header of the linked module or of a module
that only this link passes on, so that the graph shows only real ties.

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
CALL = re.compile(
    r"\b(add_library|target_sources|target_link_libraries|command_group)\s*\(([^()]*)\)")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE"}
GROUP_WORDS = {"SOURCES", "QUIET_SOURCES", "MODULES"}
CODE = {".cpp", ".hpp", ".h", ".cc"}


class Graph:
    """Targets with their folders and sources, and each target's links among them."""

    def __init__(self):
        self.folders, self.sources, self.deps, self.public = {}, {}, {}, {}

    def link(self, target, named, scope="PUBLIC"):
        for name in named:
            if name in SCOPES:
                scope = name
            elif name in self.folders and name != target:
                self.deps[target].add(name)
                if scope != "PRIVATE":
                    self.public[target].add(name)

    def allowed(self, target):
        """The targets whose headers `target` may include: itself, what it links, and what
        those pass on through PUBLIC links."""
        seen, todo = {target}, list(self.deps[target])
        while todo:
            dep = todo.pop()
            if dep not in seen:
                seen.add(dep)
                todo.extend(self.public[dep])
        return seen


def read_calls(src):
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        folder = cmake.parent.relative_to(src).as_posix()
        text = re.sub(r"#[^\n]*", "", cmake.read_text())
        for kind, args in CALL.findall(text):
            if args.split():
                yield folder, kind, args.split()


def read_graph(src):
    """The graph of the library targets under `src`."""
    graph, calls = Graph(), list(read_calls(src))
    for folder, kind, words in calls:
        if kind == "add_library":
            graph.folders[words[0]] = folder
    graph.deps = {target: set() for target in graph.folders}
    graph.public = {target: set() for target in graph.folders}
    graph.sources = {target: set() for target in graph.folders}
    for folder, kind, words in calls:
        if kind == "command_group":
            # commands/CMakeLists.txt: each group's sources join the command library, which
            # links the modules its handlers live in.
            target, named = "tolvanmere_commands", words
            if "MODULES" in words:
                graph.link(target, words[words.index("MODULES") + 1 :])
        else:
            target, named = words[0], words[1:]
        if target not in graph.folders:
            continue
        if kind == "target_link_libraries":
            graph.link(target, named)
        else:
            graph.sources[target].update(
                f"{folder}/{n}" for n in named if n not in SCOPES | GROUP_WORDS and "$" not in n)
    return graph


def module_of(path, folders):
    """The deepest module folder that holds `path` (a path under src/), if any."""
    parts = path.split("/")[:-1]
    for end in range(len(parts), 0, -1):
        if "/".join(parts[:end]) in folders:
            return "/".join(parts[:end])
    return None


def owner(path, folder, graph):
    """The target a file belongs to: the one that lists it (or, for a header, its source), else
    the folder's own target, else every target of the folder."""
    stem = path.rsplit(".", 1)[0]
    listed = [t for t, names in graph.sources.items()
              if path in names or any(n.rsplit(".", 1)[0] == stem for n in names)]
    if listed:
        return listed
    targets = sorted(t for t, f in graph.folders.items() if f == folder)
    own = "tolvanmere_" + folder.replace("/", "_")
    return [own] if own in targets else targets


def include_problems(src, graph):
    """Each include of another module's header that the including target may not include."""
    module_folders = set(graph.folders.values())
    found = []
    for file in sorted(p for p in src.rglob("*") if p.suffix in CODE):
        path = file.relative_to(src).as_posix()
        folder = module_of(path, module_folders)
        if folder is None:
            continue
        targets = owner(path, folder, graph)
        allowed = set().union(*(graph.allowed(t) for t in targets))
        for included in INCLUDE.findall(file.read_text(errors="replace")):
            other = module_of(included, module_folders)
            if other is None or other == folder:
                continue
            if not any(t in allowed for t, f in graph.folders.items() if f == other):
                found.append(
                    f"src/{path} includes {included}, but {' and '.join(targets)} does not "
                    f"link src/{other}/ (directly or through a PUBLIC link)")
    return found


def unused_links(src, graph):
    """Each link between modules that no include of the linking target uses: none of its files
    includes a header of the linked module, nor one of a module that only the link passes on."""
    module_folders = set(graph.folders.values())
    used = {target: set() for target in graph.folders}
    for file in sorted(p for p in src.rglob("*") if p.suffix in CODE):
        path = file.relative_to(src).as_posix()
        folder = module_of(path, module_folders)
        if folder is None:
            continue
        targets = owner(path, folder, graph)
        for included in INCLUDE.findall(file.read_text(errors="replace")):
            other = module_of(included, module_folders)
            if other is None:
                continue
            providers = set(owner(included, other, graph))
            for target in targets:
                if target in providers:
                    continue
                direct = providers & graph.deps[target]
                used[target] |= direct or {
                    dep for dep in graph.deps[target] if providers & graph.allowed(dep)}
    return [f"{target} links {dep} (src/{graph.folders[dep]}/), but no include of "
            f"src/{graph.folders[target]}/ uses it"
            for target in sorted(graph.deps) for dep in sorted(graph.deps[target] - used[target])]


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
    graph = read_graph(src)
    folders, deps = graph.folders, graph.deps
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
    found += include_problems(src, graph)
    found += unused_links(src, graph)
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


def make_tree(base, links, layout, depth, files=None):
    """A source tree: {folder: [linked folders]}, {folder: kind}, the stated depth, and
    {file under src/: [included headers]}. A linked folder written "private:x" is linked
    PRIVATE; each folder's uses.cpp includes a header of every folder it links but those written
    "unused:x"."""
    for folder, linked in links.items():
        path = base / "src" / folder
        path.mkdir(parents=True, exist_ok=True)
        name = "tolvanmere_" + folder.replace("/", "_")
        lines = [f"add_library({name} a.cpp)"]
        uses = [d.removeprefix("private:") for d in linked if not d.startswith("unused:")]
        (path / "uses.cpp").write_text("".join(f'#include "{d}/a.hpp"\n' for d in uses))
        linked = [d.removeprefix("unused:") for d in linked]
        public = [d for d in linked if not d.startswith("private:")]
        private = [d.removeprefix("private:") for d in linked if d.startswith("private:")]
        if linked:
            names = " ".join("tolvanmere_" + d.replace("/", "_") for d in public)
            hidden = " ".join("tolvanmere_" + d.replace("/", "_") for d in private)
            lines.append(
                f"target_link_libraries({name} PUBLIC {names}  # why\n  PRIVATE fmt::fmt {hidden})")
        (path / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
    for file, included in (files or {}).items():
        text = "".join(f'#include "{header}"\n' for header in included)
        (base / "src" / file).write_text("#pragma once\n#include <string>\n" + text)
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

    def check(self, links=None, kinds=None, depth=4, files=None):
        with tempfile.TemporaryDirectory() as tmp:
            root = make_tree(pathlib.Path(tmp), links or self.LINKS, kinds or self.KINDS, depth,
                             files)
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

    def test_includes_against_the_links(self):
        linked = {"app/a.cpp": ["pipeline/a.hpp", "app/b.hpp", "a.hpp"],
                  "pipeline/a.hpp": ["db/a.hpp", "util/a.hpp"]}
        self.assertEqual(self.check(files=linked), [], "linked, directly or through PUBLIC")
        through_private = {**self.LINKS, "pipeline": ["private:db", "util"]}
        cases = [
            ("module not linked", dict(files={"db/a.hpp": ["pipeline/a.hpp"]}),
             "src/db/a.hpp includes pipeline/a.hpp, but tolvanmere_db does not link src/pipeline/"),
            ("header of a linked module's PRIVATE link",
             dict(links=through_private, files={"app/a.hpp": ["db/a.hpp"]}),
             "src/app/a.hpp includes db/a.hpp, but tolvanmere_app does not link src/db/"),
            ("nested module not linked by its parent",
             dict(links={**self.LINKS, "pipeline/engine": ["db"]},
                  kinds={**self.KINDS, "pipeline/engine": "domain"},
                  files={"pipeline/a.hpp": ["pipeline/engine/a.hpp"]}),
             "src/pipeline/a.hpp includes pipeline/engine/a.hpp"),
            ("include spelled with spaces", dict(files={"util/a.cpp": ['db/a.hpp"  // x "']}),
             "src/util/a.cpp includes db/a.hpp"),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                found = self.check(**args)
                self.assertTrue(any(expected in p for p in found), found)
        self.assertEqual(self.check(links=through_private, files={"pipeline/a.cpp": ["db/a.hpp"]}),
                         [], "a PRIVATE link allows the linking module itself")

    def test_links_against_the_includes(self):
        cases = [
            ("link nothing includes", dict(links={**self.LINKS, "app": ["pipeline", "unused:db"]}),
             ["tolvanmere_app links tolvanmere_db (src/db/), but no include of src/app/ uses it"]),
            ("PRIVATE link nothing includes",
             dict(links={**self.LINKS, "app": ["pipeline", "unused:private:db"]}),
             ["tolvanmere_app links tolvanmere_db (src/db/), but no include of src/app/ uses it"]),
            ("header of what a link passes on", dict(
                links={**self.LINKS, "app": ["unused:pipeline"]}, files={"app/b.cpp": ["db/a.hpp"]}),
             []),
            ("a direct link answers for its own headers", dict(
                links={**self.LINKS, "app": ["unused:pipeline", "unused:db"]},
                files={"app/b.cpp": ["db/a.hpp"]}),
             ["tolvanmere_app links tolvanmere_pipeline (src/pipeline/), but no include of "
              "src/app/ uses it"]),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                found = self.check(**args)
                for text in expected:
                    self.assertTrue(any(text in p for p in found), found)
                self.assertEqual(len(found), len(expected), found)

    def test_a_second_target_in_a_folder(self):
        links = {**self.LINKS, "pipeline/engine": ["db"]}
        kinds = {**self.KINDS, "pipeline/engine": "domain"}
        with tempfile.TemporaryDirectory() as tmp:
            root = make_tree(pathlib.Path(tmp), links, kinds, 4,
                             {"pipeline/runner.hpp": ["pipeline/engine/a.hpp", "pipeline/b.hpp"],
                              "pipeline/other.hpp": ["pipeline/engine/a.hpp"]})
            with (root / "src" / "pipeline" / "CMakeLists.txt").open("a") as cmake:
                cmake.write("add_library(tolvanmere_pipeline_runner runner.cpp)\n"
                            "target_link_libraries(tolvanmere_pipeline_runner PUBLIC\n"
                            "  tolvanmere_pipeline tolvanmere_pipeline_engine)\n")
            found = problems(root)
        self.assertEqual(len(found), 1, found)
        self.assertIn("src/pipeline/other.hpp includes pipeline/engine/a.hpp, but "
                      "tolvanmere_pipeline does not link", found[0])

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
