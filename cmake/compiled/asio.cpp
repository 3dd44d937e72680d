// Asio's non-template code, compiled once here instead of in every unit that includes Asio
// (BOOST_ASIO_SEPARATE_COMPILATION, set for every target through kestrion_options).
#include <boost/asio/impl/src.hpp>
