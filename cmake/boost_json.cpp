// Boost.JSON's compiled part, for builds whose C++ library differs from the one Debian built
// libboost_json with.
#include <boost/json/src.hpp>
