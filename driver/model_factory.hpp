#ifndef LRM_DRIVER_MODEL_FACTORY_HPP
#define LRM_DRIVER_MODEL_FACTORY_HPP

// What each program's model translation unit provides to the driver.
#include <stan/io/var_context.hpp>
#include <stan/math/rev/core/profiling.hpp>
#include <stan/model/model_base.hpp>

#include <ostream>

stan::model::model_base& new_model(stan::io::var_context& data_context, unsigned int seed,
                                   std::ostream* msg_stream);

stan::math::profile_map& get_stan_profile_data();

#endif
