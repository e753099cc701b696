/*
 * Turns raw gyro and accelerometer samples into a bias-corrected turn rate and an estimate of the
 * gravity vector. Each update first runs calibrate, which looks for stretches where the device
 * lies still and learns the gyro's bias from them. The bias is then subtracted, and track_gravity
 * turns the old gravity estimate by the corrected rate before pulling it towards the
 * accelerometer. Rates are in degrees per second and dt is in seconds.
 */
#include "zephroinput/motion_filter.h"

#include <algorithm>
#include <cmath>

namespace zephroinput {
namespace {

constexpr float pi = 3.14159265358979f;

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged, which avoids a division by zero.
Vec3 normalised(Vec3 a) {
    const float len = length(a);
    return len > 0 ? a * (1.0f / len) : a;
}
Vec3 component_min(Vec3 a, Vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3 component_max(Vec3 a, Vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
bool all_at_most(Vec3 a, Vec3 b) { return a.x <= b.x && a.y <= b.y && a.z <= b.z; }

// Rotates v by `angle` radians about the unit axis (Rodrigues' formula).
Vec3 rotate(Vec3 v, Vec3 axis, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}

} // namespace

Vec3 MotionFilter::bias() const {
    if (bias_count_ < 1) return {};
    return bias_sums_ * (1.0f / static_cast<float>(bias_count_));
}

void MotionFilter::update(float gx, float gy, float gz, float ax, float ay, float az, float dt) {
    // Six exact zeros count as no sample; the calibration window and its time stay as they were.
    if (gx == 0 && gy == 0 && gz == 0 && ax == 0 && ay == 0 && az == 0) return;
    const Vec3 w{gx, gy, gz};
    const Vec3 a{ax, ay, az};
    calibrate(w, a, dt);
    // Until a bias has been learned, gravity is taken to be one accelerometer unit long.
    float gravity_length = 1.0f;
    Vec3 b;
    if (bias_count_ >= 1) {
        b = bias_sums_ * (1.0f / static_cast<float>(bias_count_));
        gravity_length = accel_magnitude_ / static_cast<float>(bias_count_);
    }
    const Vec3 corrected = w - b;
    track_gravity(corrected, a, gravity_length, dt);
    gyro_ = corrected;
    accel_ = a;
}

// Collects samples into a window and compares their per-axis spread with the smallest spread seen.
// A window that stays quiet long enough updates the bias; a noisy one is thrown away and the next
// sample starts afresh.
void MotionFilter::calibrate(const Vec3& w, const Vec3& a, float dt) {
    const auto& p = params_;
    auto grow_threshold = [&] {
        threshold_ = std::min(threshold_ + p.threshold_growth_per_second * dt, p.max_recalibrate_threshold);
    };

    if (window_count_ == 0) {
        gyro_min_ = gyro_max_ = gyro_mean_ = w;
        accel_min_ = accel_max_ = accel_mean_ = a;
        window_first_accel_ = a;
        window_count_ = 1;
        window_time_ += dt;
    } else {
        gyro_min_ = component_min(gyro_min_, w);
        gyro_max_ = component_max(gyro_max_, w);
        accel_min_ = component_min(accel_min_, a);
        accel_max_ = component_max(accel_max_, a);
        ++window_count_;
        window_time_ += dt;
        const float inv = 1.0f / static_cast<float>(window_count_);
        gyro_mean_ = gyro_mean_ + (w - gyro_mean_) * inv;
        accel_mean_ = accel_mean_ + (a - accel_mean_) * inv;
    }

    // The minimum spreads otherwise only shrink, so one unusually quiet window could block later
    // ones. Letting them grow until confidence is full gives them room to settle.
    if (confidence_ < 1) {
        const float growth = p.spread_growth_per_second * dt;
        min_gyro_spread_ = min_gyro_spread_ + Vec3{growth, growth, growth};
        min_accel_spread_ = min_accel_spread_ + Vec3{growth, growth, growth};
    }

    if (window_count_ < p.min_window_samples || window_time_ < p.min_window_time) {
        grow_threshold();
        return;
    }

    const Vec3 gyro_spread = gyro_max_ - gyro_min_;
    const Vec3 accel_spread = accel_max_ - accel_min_;
    min_gyro_spread_ = component_min(min_gyro_spread_, gyro_spread);
    min_accel_spread_ = component_min(min_accel_spread_, accel_spread);

    const bool still =
        all_at_most(gyro_spread, min_gyro_spread_ * threshold_) && all_at_most(accel_spread, min_accel_spread_ * threshold_);
    if (!still) {
        // The first noisy window after a still period makes the test stricter, but never below a
        // factor of 1. Further noisy windows loosen it again, so calibration can resume.
        if (time_steady_ > 0) {
            threshold_ = std::max(1.0f, threshold_ - p.threshold_drop);
            time_steady_ = 0;
        } else {
            grow_threshold();
        }
        // A zero count makes the next sample reseed the minimum, maximum and mean.
        window_count_ = 0;
        window_time_ = 0;
        return;
    }
    if (window_time_ < p.min_still_time) {
        grow_threshold();
        return;
    }

    const float h = p.bias_half_time * confidence_;
    time_steady_ = std::min(time_steady_ + dt, p.bias_ease_in_time);
    const float ease = time_steady_ / p.bias_ease_in_time;
    const Vec3 old_bias = bias_sums_ * (1.0f / static_cast<float>(std::max(bias_count_, 1)));
    // k is the share of the old bias error that remains. With full ease and dt equal to h it is
    // 0.5; with zero confidence h is 0, so k is 0 and the bias jumps straight to the mean.
    const float k = h > 0 ? std::exp2(-ease * dt / h) : 0.0f;
    Vec3 new_bias = gyro_mean_ + (old_bias - gyro_mean_) * k;
    confidence_ = std::min(1.0f, confidence_ + p.confidence_per_second * dt);

    const Vec3 first = normalised(window_first_accel_);
    const Vec3 n = normalised(a);
    Vec3 r = cross(n, first);
    const float r_len_sq = dot(r, r);
    if (r_len_sq > 0) {
        // A slow real turn also shifts the mean rate. The angle between the window's first and
        // latest accelerometer directions, divided by the window time, measures it: 2 degrees over
        // 4 seconds is 0.5 degrees per second. The clamp keeps rounding errors out of acos.
        const float angle = std::acos(std::clamp(dot(n, first), -1.0f, 1.0f)) * 180.0f / pi / window_time_;
        r = r * (angle / std::sqrt(r_len_sq));
    }
    const Vec3 target = gyro_mean_ - r;
    const Vec3 corrected = target + (old_bias - target) * k;
    // Turning about the gravity axis does not change the accelerometer reading, so an axis too
    // close to gravity keeps the uncorrected mean.
    if (std::fabs(n.x) <= p.max_accel_axis_share) new_bias.x = corrected.x;
    if (std::fabs(n.y) <= p.max_accel_axis_share) new_bias.y = corrected.y;
    if (std::fabs(n.z) <= p.max_accel_axis_share) new_bias.z = corrected.z;

    bias_sums_ = new_bias;
    accel_magnitude_ = length(accel_mean_);
    bias_count_ = 1;
}

void MotionFilter::track_gravity(const Vec3& w, const Vec3& a, float gravity_length, float dt) {
    const auto& p = params_;
    const float rate = length(w);
    const float angle = rate * pi / 180.0f * dt;
    const Vec3 axis = rate > 0 ? w * (1.0f / rate) : Vec3{};
    // The angle is negative because a direction fixed in the world appears to turn the opposite
    // way when seen from the device.
    auto unrotate = [&](Vec3 v) { return rate > 0 ? rotate(v, axis, -angle) : v; };

    // Without acceleration there is nothing to correct towards, and normalising it below would
    // divide by zero.
    if (dot(a, a) == 0) {
        gravity_ = unrotate(gravity_);
        return;
    }
    smooth_accel_ = unrotate(smooth_accel_);
    const float f = std::exp2(-dt / smoothing_half_time_);
    // Shakiness jumps up at once and halves every smoothing_half_time_. It must be measured before
    // smooth_accel_ takes in the new sample, or the deviation would look too small.
    shakiness_ = std::max(shakiness_ * f, length(a - smooth_accel_));
    smooth_accel_ = a + (smooth_accel_ - a) * f;

    gravity_ = unrotate(gravity_);

    const Vec3 target = a * (-gravity_length / length(a));
    const Vec3 d = target - gravity_;
    const float d_len = length(d);
    const Vec3 direction = d_len > 0 ? d * (1.0f / d_len) : d;

    const float s = std::clamp((shakiness_ - p.still_shakiness) / (p.shaky_shakiness - p.still_shakiness), 0.0f, 1.0f);
    float speed = p.still_correction_speed + s * (p.shaky_correction_speed - p.still_correction_speed);
    const float limit = std::max(rate * pi / 180.0f * p.correction_rate_share, p.min_correction_limit);
    // Near the target the speed is held to the limit, which rises with the turn rate. Between the
    // close and far distances the cap is gradually lifted.
    if (speed > limit) {
        const float e =
            std::clamp((d_len - p.close_gravity_distance) / (p.far_gravity_distance - p.close_gravity_distance), 0.0f, 1.0f);
        speed = limit + (speed - limit) * e;
    }
    const Vec3 step = direction * (speed * dt);
    // A step that would reach or pass the target lands on it instead, so the estimate cannot swing
    // back and forth around it.
    if (dot(step, step) < d_len * d_len)
        gravity_ = gravity_ + step;
    else
        gravity_ = target;
}

} // namespace zephroinput
