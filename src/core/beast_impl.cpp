// Boost.Beast in its separately compiled form (BOOST_BEAST_SEPARATE_COMPILATION is set for
// the whole tree): its non-template implementation is compiled here, once.
#include <boost/beast/src.hpp>
