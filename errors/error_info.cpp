/*
 * Builds Failure exceptions from an ErrorInfo and turns whatever exception is being handled back
 * into one: a Failure gives back its own info, bad_alloc becomes OutOfMemory, and anything else
 * becomes InvalidArgument with its what() text or a fixed description.
 */
#include "errors/error_info.h"

#include <exception>
#include <new>

namespace kv {

Failure::Failure(ErrorInfo info) : std::runtime_error(info.Description), m_info(std::move(info)) {}

Failure::Failure(std::int32_t number, std::string description, std::int32_t lastSystemError)
    : Failure(ErrorInfo{number, std::move(description), lastSystemError}) {}

ErrorInfo errorInfoFromCurrentException() {
    try {
        // Rethrows the active exception so the handlers below can sort it by type; with no
        // exception being handled this calls std::terminate.
        throw;
    } catch (const Failure& failure) {
        return failure.info();
    } catch (const std::bad_alloc&) {
        return {ErrorCode::OutOfMemory, "Out of memory", 0};
    } catch (const std::out_of_range& e) {
        return {ErrorCode::InvalidArgument, e.what(), 0};
    } catch (const std::exception& e) {
        return {ErrorCode::InvalidArgument, e.what(), 0};
    } catch (...) {
        return {ErrorCode::InvalidArgument, "Unknown failure", 0};
    }
}

} // namespace kv
