#include "platform/net/DatagramQueue.h"

#include "core/common/Check.h"

namespace orvane {

DatagramQueue::DatagramQueue(size_t maxCount, size_t maxBytes)
    : maxCount_(maxCount), maxBytes_(maxBytes), slots_(maxCount) {
    ORVANE_CHECK(maxCount_ >= 1) << "a datagram queue needs room for one datagram";
}

bool DatagramQueue::push(ByteView datagram) {
    if (!accepts(datagram.size())) return false;
    slots_[(head_ + count_) % maxCount_].assign(datagram.begin(), datagram.end());
    ++count_;
    bytes_ += datagram.size();
    return true;
}

ByteView DatagramQueue::front() const {
    ORVANE_DCHECK(count_ > 0);
    return slots_[head_];
}

void DatagramQueue::pop() {
    ORVANE_DCHECK(count_ > 0);
    Bytes& slot = slots_[head_];
    bytes_ -= slot.size();
    slot.clear();
    if (slot.capacity() > retainedSlotBytes) Bytes().swap(slot);
    head_ = (head_ + 1) % maxCount_;
    --count_;
}

void DatagramQueue::clear() {
    while (count_ > 0) pop();
}

}  // namespace orvane
