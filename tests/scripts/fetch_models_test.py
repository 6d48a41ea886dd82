"""scripts/fetch-models against a loopback stand-in of the model hub, with the sizes and digests
of the stand-in's files given the way a deployment gives its own."""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from model_hub import ModelHub  # noqa: E402

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else str(Path(__file__).parents[2] / "scripts" / "fetch-models")

SMALL = ("whisper-small", "ggerganov/whisper.cpp/ggml-small-q5_1.bin", "ggml-small-q5_1.bin")
TOKENIZER = ("bge-m3-tokenizer", "Xenova/bge-m3/tokenizer.json", "bge-m3-tokenizer.json")
SEARCH = ("bge-m3-int8", "Xenova/bge-m3/onnx/model_int8.onnx", "bge-m3-int8.onnx")


def body(seed: str, size: int) -> bytes:
    return (seed.encode() * (size // len(seed) + 1))[:size]


class FetchModelsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.home = Path(self.tmp.name)
        self.models = self.home / "models"
        self.hub = ModelHub(lifetime_s=100)
        self.addCleanup(self.hub.stop)
        self.addCleanup(self.tmp.cleanup)
        self.digests = self.home / "digests.txt"
        self.lines: list[str] = []

    def publish(self, entry, data: bytes, listed: bytes | None = None):
        model_id, source, _ = entry
        self.hub.publish(source, data)
        described = data if listed is None else listed
        self.lines.append(f"{model_id} {len(described)} {hashlib.sha256(described).hexdigest()}")

    def run_script(self, *args):
        self.digests.write_text("\n".join(self.lines) + "\n")
        env = dict(os.environ, HOME=str(self.home), TOLVANMERE_MODELS_DIR=str(self.models),
                   TOLVANMERE_MODEL_HUB=self.hub.base + "/", TOLVANMERE_MODEL_DIGESTS=str(self.digests))
        return subprocess.run([sys.executable, SCRIPT, *args], env=env, capture_output=True, text=True, timeout=60)

    def test_places_verified_files_and_names_what_cannot_be_fetched(self):
        small = body("whisper", 300_000)
        self.publish(SMALL, small)
        self.publish(TOKENIZER, body("tok", 5_000), listed=body("other", 5_000))  # wrong digest
        self.lines.append(f"{SEARCH[0]} 10 {'0' * 64}")  # listed but not served: 404
        result = self.run_script("whisper-small", "bge-m3-tokenizer", "bge-m3-int8", "parakeet-orvex")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual((self.models / "ggml-small-q5_1.bin").read_bytes(), small)
        self.assertIn("whisper-small: verified and placed", result.stdout)
        self.assertIn("bge-m3-tokenizer: the downloaded file does not match its published SHA-256 digest", result.stderr)
        self.assertIn("HTTP 404", result.stderr)
        self.assertIn(f"parakeet-orvex: no published file; place parakeet-orvex-encoder.onnx in {self.models} by hand", result.stderr)
        self.assertIn("parakeet-orvex-encoder-data: no published file", result.stderr)
        # Nothing is left behind for the failures: no final file, no partial file.
        self.assertEqual(sorted(p.name for p in self.models.iterdir()), ["ggml-small-q5_1.bin"])

        again = self.run_script("whisper-small")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("already in place", again.stdout)

    def test_resumes_an_interrupted_download(self):
        small = body("resume", 2_500_000)
        self.publish(SMALL, small)
        self.hub.truncate_once.add(self.hub.path_of(SMALL[1]))
        first = self.run_script("whisper-small")
        self.assertEqual(first.returncode, 1)
        self.assertIn("interrupted at", first.stderr)
        partial = self.models / "ggml-small-q5_1.partial"
        kept = partial.stat().st_size
        self.assertGreater(kept, 0)
        self.assertFalse((self.models / "ggml-small-q5_1.bin").exists())

        second = self.run_script("whisper-small")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual((self.models / "ggml-small-q5_1.bin").read_bytes(), small)
        self.assertFalse(partial.exists())
        self.assertEqual(self.hub.requests[-1][1], f"bytes={kept}-")

    def test_the_recommended_set_takes_voice_detection_from_the_setup_package(self):
        vad = Path(SCRIPT).resolve().parents[1] / "build" / "deps" / "models" / "silero_vad_v5.onnx"
        if not vad.is_file():
            self.skipTest("scripts/setup has not placed the voice-activity model")
        for model_id, source, name in [SMALL, TOKENIZER, SEARCH,
                                       ("pyannote-segmentation-3.0", "onnx-community/pyannote-segmentation-3.0/onnx/model.onnx", ""),
                                       ("wespeaker-resnet34", "Wespeaker/wespeaker-voxceleb-resnet34-LM/voxceleb_resnet34_LM.onnx", "")]:
            self.publish((model_id, source, name), body(model_id, 4_000))
        result = self.run_script("recommended")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((self.models / "silero-vad-v5.onnx").read_bytes(), vad.read_bytes())
        self.assertEqual(len(list(self.models.iterdir())), 6)

    def test_refuses_unknown_names_and_unsafe_sources(self):
        unknown = self.run_script("no-such-model")
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("unknown model or set 'no-such-model'", unknown.stderr)
        self.publish(SMALL, b"x")
        self.digests.write_text("\n".join(self.lines) + "\n")
        env = dict(os.environ, HOME=str(self.home), TOLVANMERE_MODELS_DIR=str(self.models),
                   TOLVANMERE_MODEL_HUB="http://example.invalid", TOLVANMERE_MODEL_DIGESTS=str(self.digests))
        plain = subprocess.run([sys.executable, SCRIPT, "whisper-small"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(plain.returncode, 1)
        self.assertIn("is not a usable model source: only https, or http on this machine", plain.stderr)
        self.assertEqual(self.hub.requests, [])


class DefaultHubTest(unittest.TestCase):
    """With no variable set, every published file is fetched from its place on the public hub;
    the variable replaces only the hub's address. Nothing is fetched here."""

    def load(self):
        import importlib.machinery
        import importlib.util
        loader = importlib.machinery.SourceFileLoader("fetch_models", SCRIPT)
        spec = importlib.util.spec_from_loader("fetch_models", loader)
        module = importlib.util.module_from_spec(spec)
        sys.modules["fetch_models"] = module
        loader.exec_module(module)
        return module

    def test_published_files_default_to_the_public_hub(self):
        script = self.load()
        saved = os.environ.pop("TOLVANMERE_MODEL_HUB", None)
        try:
            self.assertEqual(script.hub_base(), "https://huggingface.co")
            os.environ["TOLVANMERE_MODEL_HUB"] = "  http://127.0.0.1:9/ "
            self.assertEqual(script.hub_base(), "http://127.0.0.1:9")
        finally:
            os.environ.pop("TOLVANMERE_MODEL_HUB", None)
            if saved is not None:
                os.environ["TOLVANMERE_MODEL_HUB"] = saved
        models = {m.id: m for m in script.MODELS}
        self.assertEqual(script.source_url("https://huggingface.co", models["whisper-small"].source),
                         "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin")
        self.assertEqual(script.source_url("https://huggingface.co", models["bge-m3-int8"].source),
                         "https://huggingface.co/Xenova/bge-m3/resolve/main/onnx/model_int8.onnx")
        hub = [m for m in script.MODELS if m.sha256 and m.source and m.source != "npm"]
        self.assertEqual(len(hub), 12)


if __name__ == "__main__":
    unittest.main(verbosity=2)
