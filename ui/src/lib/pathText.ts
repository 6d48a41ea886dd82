// A file name that is no valid UTF-8 reaches the page as a "file://" address with its other bytes
// percent-escaped (the shell writes it so, to take it back unchanged). This reads one for people:
// the well-formed UTF-8 in it stays, and each other byte reads as its Latin-1 character, as the
// shell names such a file in the library.

const FILE_ADDRESS = "file://";

function bytesOf(address: string): Uint8Array | null {
  const bytes: number[] = [];
  for (let i = FILE_ADDRESS.length; i < address.length; i++) {
    const code = address.charCodeAt(i);
    if (address[i] === "%") {
      const hex = address.slice(i + 1, i + 3);
      if (!/^[0-9a-fA-F]{2}$/.test(hex)) return null;
      bytes.push(Number.parseInt(hex, 16));
      i += 2;
    } else if (code < 0x80) {
      bytes.push(code);
    } else {
      return null;
    }
  }
  return Uint8Array.from(bytes);
}

const strict = new TextDecoder("utf-8", { fatal: true });

/** The length of the well-formed UTF-8 sequence at `at`, 0 when there is none. */
function sequenceAt(bytes: Uint8Array, at: number): number {
  const lead = bytes[at];
  const length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (at + length > bytes.length) return 0;
  try {
    strict.decode(bytes.subarray(at, at + length));
    return length;
  } catch {
    return 0;
  }
}

/** `path` as it is shown: a plain path unchanged, an escaped one read as above. */
export function readablePath(path: string): string {
  if (!path.startsWith(FILE_ADDRESS + "/")) return path;
  const bytes = bytesOf(path);
  if (bytes === null) return path;
  let out = "";
  let at = 0;
  while (at < bytes.length) {
    const length = sequenceAt(bytes, at);
    if (length > 0) {
      out += strict.decode(bytes.subarray(at, at + length));
      at += length;
    } else {
      out += String.fromCharCode(bytes[at]);
      at += 1;
    }
  }
  return out;
}
