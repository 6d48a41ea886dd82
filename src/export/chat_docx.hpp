#pragma once
// One chat exchange, the question and the assistant's Markdown answer, as a Word document.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::exports {

// The document's bytes: a title "Chat — {job name}", the question, then the answer converted
// from Markdown (CommonMark with pipe tables and strikethrough) into paragraphs, runs and tables.
// Fails only when packing fails, with the ZIP writer's text.
Result<std::string> chat_docx_bytes(std::string_view job_name, std::string_view question,
                                    std::string_view answer_markdown);

// Builds the document and writes it through the atomic writer. "pack chat docx {path}: {cause}"
// or the writer's text.
Status build_chat_docx(const std::filesystem::path& dest, std::string_view job_name,
                       std::string_view question, std::string_view answer_markdown);

}  // namespace tolvanmere::exports
