// Build-time tool: turns files into C++ sources so that the executable carries them.
//   embed_tool assets <dir> <out.cpp> <namespace> <function>
//     every regular file under <dir>, Brotli-compressed, as a table of EmbeddedAsset
//   embed_tool bytes <file> <out.cpp> <namespace> <function>
//     one file's bytes unchanged, as a std::string_view
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that no line ending is translated. An empty file gives an empty string,
// and one that cannot be opened throws, which main turns into exit code 1.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("open " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string compress(const std::string& plain) {
  // The buffer starts at the worst-case size; size goes in as its capacity and comes back as the
  // number of bytes written.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  const auto* in = reinterpret_cast<const uint8_t*>(plain.data());
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), in, &size, reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  // Without this cut the unused tail of zero bytes would be embedded with the file.
  out.resize(size);
  return out;
}

// Three-digit octal escapes only, so that no following character can extend an escape.
void write_literal(std::ostream& out, const std::string& bytes) {
  constexpr size_t kPerLine = 24;
  // The loop does not run for empty input, yet the generated declaration still needs an
  // initialiser.
  if (bytes.empty()) out << "\"\"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Byte 0 opens the first literal; bytes 24, 48 and so on close one line and open the next, and
    // the compiler joins adjacent literals.
    if (i % kPerLine == 0) out << (i ? "\"\n    \"" : "\"");
    char escape[5];
    // The cast keeps bytes from 0x80 up from turning negative and printing more than three digits:
    // 0xFF becomes \377, which with the terminating null just fills the five characters.
    std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(bytes[i]));
    out << escape;
    if (i + 1 == bytes.size()) out << '"';
  }
}

// Keys use "/" whatever the host's separator, behind a leading "/".
std::vector<std::pair<std::string, fs::path>> list_files(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(entry.path(), dir).generic_string(), entry.path());
  }
  // Directory iteration has no fixed order; sorting by key makes the same tree give the same
  // source.
  std::sort(files.begin(), files.end());
  return files;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_assets(const fs::path& dir, std::ostream& out, const std::string& ns,
                  const std::string& function) {
  const auto files = list_files(dir);
  out << "#include \"config/assets.hpp\"\n\nnamespace " << ns << " {\nnamespace {\n\n";
  // The index in kStored ties each array to its table row, so both loops must walk the same list
  // in the same order.
  for (size_t i = 0; i < files.size(); ++i) {
    out << "constexpr char kStored" << i << "[] =\n    ";
    write_literal(out, compress(read_bytes(files[i].second)));
    out << ";\n";
  }
  out << "\nconstexpr ::tolvanmere::config::EmbeddedAsset kEntries[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    // The length is taken from sizeof, less the terminating null, because compressed data can
    // itself contain zero bytes.
    out << "    {" << cpp_string(files[i].first) << ", {kStored" << i << ", sizeof kStored" << i
        << " - 1}},\n";
  }
  // An array cannot have zero elements, so an empty folder gets one filler row, which the span of
  // length 0 below leaves out.
  if (files.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const ::tolvanmere::config::EmbeddedAsset> " << function << "() {\n"
      << "  return std::span(kEntries, " << files.size() << ");\n}\n\n}  // namespace " << ns
      << "\n";
}

void write_bytes(const fs::path& file, std::ostream& out, const std::string& ns,
                 const std::string& function) {
  const std::string bytes = read_bytes(file);
  out << "#include <string_view>\n\nnamespace " << ns
      << " {\nnamespace {\n\nconstexpr char kBytes[] =\n    ";
  write_literal(out, bytes);
  out << ";\n\n}  // namespace\n\nstd::string_view " << function << "() {\n"
      << "  return std::string_view(kBytes, sizeof kBytes - 1);\n}\n\n}  // namespace " << ns
      << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: embed_tool assets|bytes <input> <out.cpp> <namespace> <function>\n";
    return 2;
  }
  const std::string mode = argv[1];
  try {
    // The whole source is built in memory before the output is opened, so a failed read or
    // compression leaves an existing output file untouched.
    std::ostringstream out;
    if (mode == "assets") {
      write_assets(argv[2], out, argv[4], argv[5]);
    } else if (mode == "bytes") {
      write_bytes(argv[2], out, argv[4], argv[5]);
    } else {
      throw std::runtime_error("unknown mode " + mode);
    }
    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file << out.str();
    // A failed open shows up here too, since writing to a stream that did not open keeps it in the
    // failed state.
    if (!file) throw std::runtime_error(std::string("write ") + argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "embed_tool: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
