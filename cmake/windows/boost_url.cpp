// Boost.URL compiled into the program: no Boost library is linked on Windows.
#include <boost/url/src.hpp>
