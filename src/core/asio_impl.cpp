// Boost.Asio in its separately compiled form (BOOST_ASIO_SEPARATE_COMPILATION is set for
// the whole tree): its non-template implementation is compiled here, once, instead of in
// every file that includes an Asio header. It sits in the lowest library because the
// precompiled header brings Asio's error categories into every file of the tree.
#include <boost/asio/impl/src.hpp>
