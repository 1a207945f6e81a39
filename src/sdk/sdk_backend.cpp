/*
 * Base storage for every backend: attributes below DIRECT_ATTRIBUTES go to flat tables, others to
 * maps, and inside a handler getInt and getString look first in the event being delivered. deliver
 * keeps each event in delivered_ so the texts getString hands out stay valid until
 * forgetDeliveredEvents.
 */
#include "sdk/sdk_backend.h"

namespace {
// Returned by reference for an unset map attribute, so it must outlive every caller.
const std::string EMPTY_TEXT;

}  // namespace

int SdkBackend::setEventHandler(int event, SdkEventHandler handler) {
    // Types outside 0 to 63 are refused; a null handler is stored and leaves its type without one.
    if (event < 0 || event >= EVENT_SLOTS) {
        return SDK_RC_NOT_ALLOWED;
    }
    handlers_[event] = handler;
    return SDK_OK;
}

int SdkBackend::setInt(int attribute, int value) {
    storeInt(attribute, value);
    return SDK_OK;
}

void SdkBackend::storeInt(int attribute, int value) {
    if (isDirect(attribute)) {
        directInts_[static_cast<std::size_t>(attribute)] = value;
    } else {
        otherInts_[attribute] = value;
    }
}

int SdkBackend::setString(int attribute, const std::string& value) {
    if (isDirect(attribute)) {
        directStrings_[static_cast<std::size_t>(attribute)] = value;
    } else {
        otherStrings_[attribute] = value;
    }
    return SDK_OK;
}

int SdkBackend::setBool(int attribute, int value) {
    // Any nonzero value is stored as 1.
    storeInt(attribute, value != 0 ? 1 : 0);
    return SDK_OK;
}

int SdkBackend::getInt(int attribute) {
    // The event's own attribute wins; one it lacks falls back to the bot's setting.
    if (current_ != nullptr) {
        if (const int* value = current_->ints.find(attribute)) {
            return *value;
        }
    }
    return attributeInt(attribute);
}

const char* SdkBackend::getString(int attribute) {
    if (current_ != nullptr) {
        if (const std::string* value = current_->strings.find(attribute)) {
            return value->c_str();
        }
    }
    // The pointer is into the stored string, so a later setString of that attribute can invalidate
    // it.
    return attributeString(attribute).c_str();
}

void SdkBackend::deliver(SdkEvent event) {
    // A deque's push_back keeps earlier elements in place, so texts from earlier events stay
    // valid.
    delivered_.push_back(std::move(event));
    const SdkEvent& stored = delivered_.back();
    // An event with an unknown type or no handler is still kept; nothing runs.
    if (stored.type < 0 || stored.type >= EVENT_SLOTS || handlers_[stored.type] == nullptr) {
        return;
    }
    current_ = &stored;
    handlers_[stored.type]();
    current_ = nullptr;
}

void SdkBackend::forgetDeliveredEvents() {
    delivered_.clear();
}

int SdkBackend::otherInt(int attribute) const {
    auto found = otherInts_.find(attribute);
    return found == otherInts_.end() ? 0 : found->second;
}

const std::string& SdkBackend::otherString(int attribute) const {
    auto found = otherStrings_.find(attribute);
    return found == otherStrings_.end() ? EMPTY_TEXT : found->second;
}
