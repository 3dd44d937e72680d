// Beast's non-template code, compiled once here instead of in every unit that includes Beast
// (BOOST_BEAST_SEPARATE_COMPILATION, set for every target through kestrion_options).
#include <boost/beast/src.hpp>
