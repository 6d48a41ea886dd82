"""Byte-exact checks of `tolvanmere --mcp` on its standard input and output: framing, key order,
CRLF and blank lines, parse errors, notifications, protocol versions and the 4 MiB line limit.
Usage: mcp_lines_test.py <tolvanmere>"""
import json
import os
import subprocess
import sys
import tempfile

EXE = sys.argv[1]
LIMIT = 4 * 1024 * 1024
ACCESS_OFF = ("AI assistant access is turned off in Vornik. The user can turn it on in Vornik "
              "\u2192 Settings \u2192 AI assistants.")


def run(stdin: bytes) -> list:
    with tempfile.TemporaryDirectory() as home:
        run_dir = os.path.join(home, "run")
        os.mkdir(run_dir, 0o700)
        env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": home + "/data",
               "XDG_STATE_HOME": home + "/state", "XDG_RUNTIME_DIR": run_dir, "TMPDIR": home}
        done = subprocess.run([EXE, "--mcp"], input=stdin, capture_output=True, env=env, timeout=60)
        assert done.returncode == 0, done.stderr
        out = done.stdout.decode("utf-8")
        assert out == "" or out.endswith("\n"), out
        return out.splitlines()


def check(name, got, expected):
    if got != expected:
        print(f"FAIL {name}:\n  got      {got!r}\n  expected {expected!r}")
        sys.exit(1)


check("ping and CRLF", run(b'{"jsonrpc":"2.0","id":7,"method":"ping"}\r\n'),
      ['{"id":7,"jsonrpc":"2.0","result":{}}'])
check("blank lines and notifications",
      run(b'\n   \n\r\n{"method":"ping"}\n{"id":1,"method":5}\n[{"id":1,"method":"ping"}]\n'), [])
check("null id", run(b'{"id":null,"method":"ping"}'), ['{"id":null,"jsonrpc":"2.0","result":{}}'])
check("unknown method", run(b'{"id":"a","method":"resources/list"}\n'),
      ['{"error":{"code":-32601,"message":"unknown method resources/list"},"id":"a","jsonrpc":"2.0"}'])
garbage = run(b'bare\n{"id":2,"method":"ping"}\n')
check("garbage then ping", [json.loads(garbage[0])["error"]["code"], garbage[1]],
      [-32700, '{"id":2,"jsonrpc":"2.0","result":{}}'])
assert " at line 1 column " in json.loads(garbage[0])["error"]["message"], garbage[0]
check("garbage key order", garbage[0].startswith('{"error":{"code":-32700,"message":'), True)

versions = run(b'{"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n'
               b'{"id":2,"method":"initialize","params":{"protocolVersion":"1999-01-01"}}\n'
               b'{"id":3,"method":"initialize"}\n')
check("versions", [json.loads(v)["result"]["protocolVersion"] for v in versions],
      ["2025-06-18", "2025-11-25", "2025-11-25"])
init = json.loads(versions[0])["result"]
check("initialize keys", list(init), ["capabilities", "instructions", "protocolVersion", "serverInfo"])
check("instructions bytes", len(init["instructions"].encode()), 1290)
check("server name", init["serverInfo"]["name"], "vornik")

call = run(b'{"id":4,"method":"tools/call"}\n')
check("call without params",
      call, ['{"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"' + ACCESS_OFF +
             '","type":"text"}],"isError":true}}'])

catalogue = json.loads(run(b'{"id":5,"method":"tools/list"}\n')[0])["result"]["tools"]
check("tool count", len(catalogue), 15)
check("entry keys sorted", list(catalogue[0]), ["annotations", "description", "inputSchema", "name"])
check("no required for list_meetings", "required" in catalogue[9]["inputSchema"], False)
check("read-only hints", catalogue[1]["annotations"], {"openWorldHint": False, "readOnlyHint": True})

ping = b'{"id":6,"method":"ping"}'
at_limit = ping + b" " * (LIMIT - len(ping) - 1) + b"\n"
check("line at the limit", run(at_limit), ['{"id":6,"jsonrpc":"2.0","result":{}}'])
over = ping + b" " * (LIMIT - len(ping)) + b"\n" + b'{"id":7,"method":"ping"}\n'
check("line over the limit ends the server", run(over), [])
check("invalid UTF-8 ends the server", run(b'{"id":8,"method":"ping"}\xff\n{"id":9,"method":"ping"}\n'), [])
print("mcp line test: passed")
