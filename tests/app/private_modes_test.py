"""The program's own files are its user's alone: a session of `tolvanmere --mcp` (which opens the
library, writes its log and answers a search) in a throw-away home, then a walk over everything
in that home: folders 0700, files 0600. Usage: private_modes_test.py <tolvanmere>"""
import json
import os
import stat
import subprocess
import sys
import tempfile

EXE = sys.argv[1]


def lines(*messages):
    return "".join(json.dumps(m) + "\n" for m in messages).encode()


with tempfile.TemporaryDirectory() as home:
    os.chmod(home, 0o700)
    made_here = set()
    env = {"PATH": os.environ["PATH"], "HOME": home, "TMPDIR": home, "NO_COLOR": "1"}
    for name in ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                 "XDG_RUNTIME_DIR"):
        path = os.path.join(home, name.lower())
        os.mkdir(path, 0o700)
        made_here.add(path)
        env[name] = path
    # The test's own umask is the usual one: the program must not rely on it.
    os.umask(0o022)
    session = lines(
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2025-03-26", "capabilities": {},
                    "clientInfo": {"name": "modes", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
        {"jsonrpc": "2.0", "id": 3, "method": "tools/call",
         "params": {"name": "search", "arguments": {"query": "budget"}}})
    done = subprocess.run([EXE, "--mcp"], input=session, capture_output=True, env=env, timeout=60)
    if done.returncode != 0:
        print(f"FAIL: the session ended with {done.returncode}: {done.stderr.decode()[-2000:]}")
        sys.exit(1)
    wrong, seen = [], 0
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            path = os.path.join(root, name)
            if path in made_here:
                continue
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                continue
            seen += 1
            mode = stat.S_IMODE(info.st_mode)
            # A socket's mode follows the folder rules: only its owner can connect.
            allowed = (0o700,) if stat.S_ISDIR(info.st_mode) else (0o600, 0o700) \
                if stat.S_ISSOCK(info.st_mode) else (0o600,)
            if mode not in allowed:
                wrong.append(f"{os.path.relpath(path, home)} {oct(mode)}")
    if seen == 0:
        print("FAIL: the session created nothing to look at")
        sys.exit(1)
    if wrong:
        print("FAIL: open to others:\n  " + "\n  ".join(wrong))
        sys.exit(1)
    print(f"ok: {seen} files and folders, all private")
