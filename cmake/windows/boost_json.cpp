// Boost.JSON compiled into the program: no Boost library is linked on Windows.
#include <boost/json/src.hpp>
