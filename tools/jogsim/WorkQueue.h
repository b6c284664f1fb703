// A blocking queue between two simulated modules. Unbounded, so a chain whose last module posts
// back to the first cannot deadlock; the request source limits how much is in flight.
//
// Threading: any number of producers and consumers; one mutex guards the deque.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace JogSim {

template <typename T>
class WorkQueue {
 public:
  void push(const T& item) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mItems.push_back(item);
    }
    mCond.notify_one();
  }

  T pop() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCond.wait(lock, [this] { return !mItems.empty(); });
    T item = mItems.front();
    mItems.pop_front();
    return item;
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItems.size();
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mCond;
  std::deque<T> mItems;
};

}  // namespace JogSim
