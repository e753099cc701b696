// Gyro calibration and gravity tracking for one controller. Turn rates in degrees per second,
// accelerations in g, times in seconds. Thread: the main thread (event pump) only.
#pragma once

#include <cstdint>

namespace zephroinput {

// Aggregate with zero defaults, so filter members without an initialiser start at zero and a list
// such as {1, 1, 1} fills x, y and z in that order.
struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// Each filter keeps its own copy of these defaults and exposes it read-only, so changing a number
// here changes it for every controller's filter at once.
struct MotionParameters {
    int32_t min_window_samples = 10;
    float min_window_time = 0.5f;
    float min_still_time = 2.0f;
    float max_recalibrate_threshold = 2.0f;
    float spread_growth_per_second = 0.2f;
    float threshold_growth_per_second = 0.1f;
    float threshold_drop = 0.1f;
    float bias_ease_in_time = 3.0f;
    float bias_half_time = 0.1f;
    float confidence_per_second = 1.0f;
    float max_accel_axis_share = 0.7f;
    float still_shakiness = 0.01f;
    float shaky_shakiness = 0.4f;
    float still_correction_speed = 1.0f;
    float shaky_correction_speed = 0.1f;
    float correction_rate_share = 0.1f;
    float min_correction_limit = 0.01f;
    float close_gravity_distance = 0.05f;
    float far_gravity_distance = 0.25f;
    float yaw_relax = 1.41f;
};

// Keeps its whole state by value and holds no lock, so a copy is an independent filter and update
// must not overlap with the getters on another thread.
class MotionFilter {
public:
    // Ignores a sample whose six values are all exactly zero.
    void update(float gx, float gy, float gz, float ax, float ay, float az, float dt);

    Vec3 calibrated_gyro() const { return gyro_; }
    Vec3 gravity() const { return gravity_; }
    Vec3 bias() const;
    float confidence() const { return confidence_; }
    float recalibrate_threshold() const { return threshold_; }
    float time_steady() const { return time_steady_; }
    int32_t window_samples() const { return window_count_; }
    // The reference points into the filter and is valid only as long as that filter lives.
    const MotionParameters& parameters() const { return params_; }

private:
    void calibrate(const Vec3& w, const Vec3& a, float dt);
    void track_gravity(const Vec3& w, const Vec3& a, float gravity_length, float dt);

    MotionParameters params_;
    Vec3 gyro_;
    Vec3 accel_;
    Vec3 gravity_;
    Vec3 smooth_accel_;
    float shakiness_ = 0;
    float smoothing_half_time_ = 0.25f;
    Vec3 bias_sums_;
    float accel_magnitude_ = 0;
    int32_t bias_count_ = 0;
    Vec3 gyro_min_, gyro_max_, gyro_mean_;
    Vec3 accel_min_, accel_max_, accel_mean_;
    Vec3 window_first_accel_;
    int32_t window_count_ = 0;
    float window_time_ = 0;
    float confidence_ = 0;
    // Unlike the other vectors, the two minimum spreads start above zero.
    Vec3 min_gyro_spread_{1, 1, 1};
    Vec3 min_accel_spread_{0.25f, 0.25f, 0.25f};
    // Starts at half the default max_recalibrate_threshold, 1.0 against 2.0.
    float threshold_ = 1.0f;
    float time_steady_ = 0;
};

} // namespace zephroinput
