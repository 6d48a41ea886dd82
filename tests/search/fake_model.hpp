/*
 * Builds a language model source whose callbacks take replies off a queue, front first, and record
 * what they were called with under one mutex. Source, models and coroutines hold a bare pointer to
 * the FakeModel, so it must outlive them.
 */
#pragma once
// A stand-in language model: replies with the next text of its script (or an error) and keeps
// every prompt it was given.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "search/language_model.hpp"

namespace tolvanmere::testing {

struct FakeModel {
  std::string id = "local_llama";
  bool offline = true;
  std::deque<Result<std::string>> replies;
  std::vector<std::vector<search::Message>> prompts;
  std::vector<search::Completion> params;
  int prewarms = 0;
  std::mutex mutex;

  std::shared_ptr<search::LanguageModelSource> source() {
    auto src = std::make_shared<search::LanguageModelSource>();
    src->current = [this]() -> asio::awaitable<std::shared_ptr<const search::LanguageModel>> {
      auto model = std::make_shared<search::LanguageModel>();
      // Id and offline are copied at each request for the current model, so a later change reaches
      // only models handed out after it.
      model->id = id;
      model->offline = offline;
      model->complete = [this](
                            std::vector<search::Message> messages,
                            search::Completion completion) -> asio::awaitable<Result<std::string>> {
        std::lock_guard lock(mutex);
        // Recorded before the queue is looked at, so a call that fails for want of a reply is kept
        // too.
        prompts.push_back(std::move(messages));
        params.push_back(completion);
        if (replies.empty()) co_return fail("no reply scripted");
        auto reply = replies.front();
        replies.pop_front();
        co_return reply;
      };
      model->prewarm = [this]() -> asio::awaitable<Status> {
        std::lock_guard lock(mutex);
        ++prewarms;
        co_return Status{};
      };
      co_return model;
    };
    return src;
  }
};

}  // namespace tolvanmere::testing
