// dedup/testing/recording_resource.hpp
//
// Test-only: `RecordingResource`, a memory resource that passes requests on
// to the new/delete resource and records them: every request, how many bytes
// are out, the peak, and whether each release named a block it gave with
// the size and alignment it was asked with. Its `failAt` makes the n-th
// request fail with std::bad_alloc (or, with Failure::kOther, a
// std::runtime_error).
//
// Example:
//
//   dedup::testing::RecordingResource scratch(/*failAt=*/2);
//   dedup::remove_duplicates_hashed(values.data(), length, &scratch);
//   // scratch.requests() == 2: the second failed, and the first was returned
//   // (scratch.outstanding() == 0, scratch.mismatched_releases() == 0).

#ifndef DEDUP_TESTING_RECORDING_RESOURCE_HPP_
#define DEDUP_TESTING_RECORDING_RESOURCE_HPP_

#include <algorithm>
#include <cstddef>
#include <map>
#include <new>
#include <stdexcept>
#include <utility>

#include "dedup/dedup_hashed.hpp"
#include "dedup/internal/memory_resource.hpp"

namespace dedup::testing {

class RecordingResource : public memory_resource {
 public:
  // What a failed request throws: std::bad_alloc, or a std::runtime_error.
  enum class Failure { kBadAlloc, kOther };

  // The failAt-th request (counting from 1) fails; 0 never.
  explicit RecordingResource(int failAt = 0, Failure failure = Failure::kBadAlloc)
      : failAt_(failAt), failure_(failure) {}
  RecordingResource(const RecordingResource&) = delete;
  RecordingResource& operator=(const RecordingResource&) = delete;
  RecordingResource(RecordingResource&&) = delete;
  RecordingResource& operator=(RecordingResource&&) = delete;
  ~RecordingResource() override = default;

  // Every request, the failed one included.
  [[nodiscard]] int requests() const { return requests_; }
  // Bytes given and not yet returned, and the most that ever were.
  [[nodiscard]] std::size_t outstanding() const { return outstanding_; }
  [[nodiscard]] std::size_t peak() const { return peak_; }
  // Blocks given and not yet returned.
  [[nodiscard]] std::size_t blocks() const { return blocks_.size(); }
  // Releases of a block this resource did not give, or with another size or
  // alignment than it was asked with. Such a release is not passed on.
  [[nodiscard]] int mismatched_releases() const { return mismatched_; }

 private:
  struct Request {
    std::size_t bytes;
    std::size_t alignment;
    bool operator==(const Request&) const = default;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++requests_;
    if (requests_ == failAt_) {
      if (failure_ == Failure::kOther) {
        throw std::runtime_error("the resource failed");
      }
      throw std::bad_alloc();
    }
    void* block = upstream_->allocate(bytes, alignment);
    blocks_.emplace(block, Request{bytes, alignment});
    outstanding_ += bytes;
    peak_ = std::max(peak_, outstanding_);
    return block;
  }

  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    const auto given = blocks_.find(block);
    if (given == blocks_.end() || !(given->second == Request{bytes, alignment})) {
      ++mismatched_;
      return;
    }
    blocks_.erase(given);
    outstanding_ -= bytes;
    upstream_->deallocate(block, bytes, alignment);
  }

  [[nodiscard]] bool do_is_equal(const memory_resource& other) const noexcept override {
    return this == &other;
  }

  memory_resource* upstream_ = internal::pmr::new_delete_resource();
  int failAt_;
  Failure failure_;
  int requests_ = 0;
  std::size_t outstanding_ = 0;
  std::size_t peak_ = 0;
  int mismatched_ = 0;
  std::map<void*, Request> blocks_;
};

}  // namespace dedup::testing

#endif  // DEDUP_TESTING_RECORDING_RESOURCE_HPP_
