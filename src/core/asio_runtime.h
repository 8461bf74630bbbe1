// The asynchronous runtime's Asio context, for the few files that serve or dial with Boost.Asio.
// Include this only there: everything else uses spawn_task and run_blocking of core/tasks.h.
#pragma once
#include <utility>  // before Asio: Boost 1.74 misses it under g++ 12 in C++23

#include <boost/asio/io_context.hpp>

// The runtime's context; its worker threads ("quelto-tasks") are started on first use and run
// for the life of the process.
boost::asio::io_context& task_io_context();
