#pragma once
// Errors met while reading a record of an indexed dataset, named with the data file, the index file and the record.

#include <cstdint>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace virelle {

// An iterator over the records of an indexed dataset (orvex::IndexedDataset) that behaves as the dataset's own
// iterator, except that an error raised while a record is read is raised again as a std::runtime_error that also
// names the dataset's data file and index file and the record's number (from 0), unless its message names the data
// file already. Errors that are not standard exceptions pass through unchanged.
//
// Requirements on Dataset: dataPath() and indexPath() returning strings, and an `iterator` type of the random-access
// category with position(), update() (the held record by reference) and readInto(). The dataset must outlive the
// iterator.
template <class Dataset>
class RecordContextIterator {
 public:
  using base_iterator = typename Dataset::iterator;
  using iterator_category = std::random_access_iterator_tag;
  using value_type = typename base_iterator::value_type;
  using difference_type = typename base_iterator::difference_type;
  using pointer = typename base_iterator::pointer;
  using reference = typename base_iterator::reference;

  RecordContextIterator() = default;
  RecordContextIterator(const Dataset& dataset, base_iterator it) : dataset_(&dataset), it_(std::move(it)) {}

  reference operator*() const {
    try {
      return *it_;
    } catch (const std::exception& error) {
      throw std::runtime_error(with_context(error.what()));
    }
  }
  // The record held by the dataset's iterator, by reference (see its update()), with the same errors as operator*.
  // A cache page loads through this without the copy that operator* returns (orvex::HoldsRecord).
  const value_type& update() const {
    try {
      return it_.update();
    } catch (const std::exception& error) {
      throw std::runtime_error(with_context(error.what()));
    }
  }
  // Reads the record into `record` through the dataset's iterator (see its readInto()), with the same errors as
  // operator*. A cache page loads through this straight into its own records (orvex::ReadsRecordInto).
  void readInto(value_type& record) const {
    try {
      it_.readInto(record);
    } catch (const std::exception& error) {
      throw std::runtime_error(with_context(error.what()));
    }
  }
  pointer operator->() const { return &**this; }

  RecordContextIterator& operator++() {
    ++it_;
    return *this;
  }
  RecordContextIterator& operator+=(difference_type n) {
    it_ += n;
    return *this;
  }
  RecordContextIterator operator+(difference_type n) const { return RecordContextIterator(*dataset_, it_ + n); }
  difference_type operator-(const RecordContextIterator& other) const { return it_ - other.it_; }
  friend bool operator==(const RecordContextIterator& a, const RecordContextIterator& b) { return a.it_ == b.it_; }

 private:
  std::string with_context(std::string_view what) const {
    const std::string data = "(data file \"" + dataset_->dataPath() + "\"";
    if (what.find(data) != std::string_view::npos) return std::string(what);
    return std::string(what) + " " + data + ", index file \"" + dataset_->indexPath() + "\", record " +
           std::to_string(it_.position()) + ")";
  }

  const Dataset* dataset_ = nullptr;
  base_iterator it_;
};

// The dataset's records from first to last, through RecordContextIterator.
template <class Dataset>
RecordContextIterator<Dataset> named_begin(const Dataset& dataset) {
  return RecordContextIterator<Dataset>(dataset, dataset.begin());
}
template <class Dataset>
RecordContextIterator<Dataset> named_end(const Dataset& dataset) {
  return RecordContextIterator<Dataset>(dataset, dataset.end());
}

}  // namespace virelle
