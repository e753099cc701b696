/*
 * Drives the motion filter and the mouse totals with hand-made SDL events and compares the outcome
 * with values worked out in the tests. An acceleration event sets the reading that later gyro
 * events use; a gyro event then advances the filter by the gap between its timestamp and the
 * previous one, so accel() comes before gyro() and times have to rise. Aim collects across events
 * until poll_inputs() latches it for the frame, which is why some tests poll once just to discard
 * earlier samples.
 */
#include "input_test_util.h"

#include <cmath>

namespace {

using namespace zephroinput;

// No controller with this id is attached; the motion state is found by the id alone.
constexpr int32_t sensor_id = 4242;
// SDL reports acceleration in m/s^2 and rotation in rad/s, so the helpers scale up from the g and
// degrees in which the filter is checked.
constexpr double g_ms2 = 9.80665;
constexpr double rad_per_deg = 3.14159265358979 / 180.0;

class Gyro : public input_test::InputTest {
protected:
    static void sensor(SDL_SensorType type, double scale, double x, double y, double z, uint32_t time) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERSENSORUPDATE;
        e.csensor.which = sensor_id;
        e.csensor.sensor = type;
        e.csensor.timestamp = time;
        e.csensor.data[0] = static_cast<float>(x * scale);
        e.csensor.data[1] = static_cast<float>(y * scale);
        e.csensor.data[2] = static_cast<float>(z * scale);
        handle_event(e);
    }
    // Accelerations in g.
    static void accel(double x, double y, double z, uint32_t time) { sensor(SDL_SENSOR_ACCEL, g_ms2, x, y, z, time); }
    // Rates in degrees per second.
    static void gyro(double x, double y, double z, uint32_t time) { sensor(SDL_SENSOR_GYRO, rad_per_deg, x, y, z, time); }
    static const MotionFilter& filter() { return get_controller_motion(sensor_id).filter; }
};

// Gravity settling towards -a with no rotation, written out on its own: shakiness decays with a
// 0.25 s half-time from the first jump, the correction speed blends from 1 g/s (still) to
// 0.1 g/s (shaky) and is limited to 0.01 g/s near the target.
struct GravityModel {
    double gy = 0, smooth = 0, shaky = 0;
    // The first call, step(-1, 0), has f = 1, so shaky becomes 1 while smooth and gy stay 0. The
    // next step of 0.01 s then runs at the shaky speed of 0.1 and moves gy to 0.001. ay must not
    // be 0, since the target divides by its size.
    void step(double ay, double dt) { // acceleration along y only, gravity length 1
        const double f = std::pow(2.0, -dt / 0.25);
        // Compares with the smoothed value from before this step, so it has to come ahead of the
        // next line.
        shaky = std::max(shaky * f, std::fabs(ay - smooth));
        smooth = ay + f * (smooth - ay);
        const double target = -ay / std::fabs(ay);
        const double d = target - gy;
        const double s = std::clamp((shaky - 0.01) / 0.39, 0.0, 1.0);
        double speed = 1.0 - 0.9 * s;
        const double limit = 0.01;
        // Fades the speed out between errors of 0.25 and 0.05: at speed 1.0 and an error of 0.15
        // the factor is 0.5, giving 0.01 + 0.99 * 0.5 = 0.505.
        if (speed > limit) speed = limit + (speed - limit) * std::clamp((std::fabs(d) - 0.05) / 0.2, 0.0, 1.0);
        const double move = speed * dt;
        gy = move < std::fabs(d) ? gy + (d > 0 ? move : -move) : target;
    }
};

TEST_F(Gyro, GravitySettlesLikeTheModel) {
    accel(0, -1, 0, 1);
    GravityModel model;
    uint32_t t = 10;
    gyro(0, 0, 0.0, t); // first sample: no time step (all-zero gyro with acceleration still runs)
    model.step(-1, 0);
    for (int i = 0; i < 300; ++i) {
        t += 10;
        gyro(0, 0, 0, t);
        model.step(-1, 0.01);
        ASSERT_NEAR(filter().gravity().y, model.gy, 2e-4) << i;
        EXPECT_EQ(filter().gravity().x, 0.0f);
    }
    EXPECT_GT(filter().gravity().y, 0.3f);
}

TEST_F(Gyro, StillControllerLearnsItsBiasAsTheWindowMean) {
    accel(0, -1, 0, 1);
    double sum[3] = {0, 0, 0};
    int count = 0;
    uint32_t t = 100;
    double last[3] = {};
    for (int i = 0; i < 400; ++i) {
        // The noise alternates over an even number of samples, so it cancels and the mean is 1.5,
        // -0.7, 0.3. The final x is 1.55, which leaves about 0.05 once the bias is taken off.
        const double noise = (i % 2 ? 0.05 : -0.05);
        last[0] = 1.5 + noise, last[1] = -0.7 - noise, last[2] = 0.3 + noise;
        gyro(last[0], last[1], last[2], t);
        t += 10;
        sum[0] += last[0], sum[1] += last[1], sum[2] += last[2];
        ++count;
    }
    const Vec3 bias = filter().bias();
    EXPECT_NEAR(bias.x, sum[0] / count, 2e-3);
    EXPECT_NEAR(bias.y, sum[1] / count, 2e-3);
    EXPECT_NEAR(bias.z, sum[2] / count, 2e-3);
    EXPECT_NEAR(filter().calibrated_gyro().x, last[0] - sum[0] / count, 3e-3);
    EXPECT_GT(filter().confidence(), 0.0f);
}

TEST_F(Gyro, FirstSampleIsNotMeasuredFromClockZero) {
    accel(0, -1, 0, 5000);
    gyro(0, 0, 0.0, 5000); // five seconds after SDL started
    EXPECT_EQ(filter().gravity().y, 0.0f) << "a 5 s step would have snapped gravity to its target";
    // A true 10 ms step at the shaky speed of 0.1 g/s moves gravity by about 0.001, far below the
    // bound of 0.05.
    gyro(0, 0, 0.0, 5010);
    EXPECT_GT(filter().gravity().y, 0.0f);
    EXPECT_LT(filter().gravity().y, 0.05f);
    EXPECT_EQ(get_controller_motion(sensor_id).last_sensor_time, 5010u);
}

TEST_F(Gyro, RotationWithoutAccelerationOnlyTurnsGravity) {
    accel(0, -1, 0, 1);
    uint32_t t = 10;
    for (int i = 0; i < 600; ++i, t += 10)
        gyro(0, 0, 0, t);
    const Vec3 before = filter().gravity();
    ASSERT_GT(before.y, 0.9f);
    accel(0, 0, 0, t); // no accelerometer reading any more
    // 90 degrees about z in 100 steps; gravity turns the other way in the controller's frame.
    for (int i = 0; i < 100; ++i, t += 10)
        gyro(0, 0, 90, t);
    const Vec3 after = filter().gravity();
    EXPECT_NEAR(after.x, before.y, 2e-3);
    EXPECT_NEAR(after.y, 0.0f, 2e-3);
    EXPECT_NEAR(after.z, 0.0f, 1e-6);
}

TEST_F(Gyro, AimDeltaUsesGravityAwareYaw) {
    accel(0, -1, 0, 1);
    uint32_t t = 10;
    for (int i = 0; i < 600; ++i, t += 10)
        gyro(0, 0, 0, t);
    // Discards what the settling loop collected, so the next poll holds just the sample that
    // follows.
    poll_inputs();
    const Vec3 g = filter().gravity();
    // A turn about y (the gravity axis) and a pitch about x.
    gyro(20, 40, 5, t += 10);
    const Vec3 c = filter().calibrated_gyro();
    // With gravity near (0, 1, 0) and rates near (20, 40, 5), tt is about 40. The cap 1.41 * 40 =
    // 56.4 is above the length 40.3, so yaw comes out near -40.3.
    const double tt = g.y * c.y + g.z * c.z;
    double yaw = std::min<double>(std::sqrt(c.y * c.y + c.z * c.z), 1.41 * std::fabs(tt));
    if (tt > 0) yaw = -yaw;
    poll_inputs();
    const AimDelta delta = get_frame_gyro_delta(sensor_id);
    // A sample adds its rate in degrees per second, not the rate times its time step.
    EXPECT_FLOAT_EQ(delta.pitch, c.x);
    EXPECT_NEAR(delta.yaw, yaw, 1e-4);
    EXPECT_LT(delta.yaw, 0.0f); // opposite sign to t
    poll_inputs();
    EXPECT_EQ(get_frame_gyro_delta(sensor_id).yaw, 0.0f); // nothing since the last poll
}

TEST_F(Gyro, AllZeroSampleStillAddsAimAndAdvancesTime) {
    // Without acceleration a zero gyro reading makes the whole sample zero; with it the filter
    // would still run.
    accel(0, 0, 0, 1);
    gyro(30, 0, 0, 100);
    gyro(30, 0, 0, 110);
    const Vec3 c = filter().calibrated_gyro();
    poll_inputs();
    gyro(0, 0, 0, 120); // ignored by the filter
    EXPECT_EQ(filter().calibrated_gyro().x, c.x);
    EXPECT_EQ(get_controller_motion(sensor_id).last_sensor_time, 120u);
    poll_inputs();
    // The skipped sample adds the last calibrated rate once more, so aim does not stall on it.
    EXPECT_FLOAT_EQ(get_frame_gyro_delta(sensor_id).pitch, c.x);
}

TEST_F(Gyro, MovementDuringCalibrationRestartsTheWindow) {
    accel(0, -1, 0, 1);
    uint32_t t = 10;
    for (int i = 0; i < 300; ++i, t += 10)
        gyro(0.2, 0.1, 0.0, t);
    ASSERT_GT(filter().time_steady(), 0.0f);
    const float threshold = filter().recalibrate_threshold();
    gyro(200, -150, 80, t += 10); // a jolt
    EXPECT_EQ(filter().window_samples(), 0);
    EXPECT_EQ(filter().time_steady(), 0.0f);
    // The jolt lowers the threshold by 0.1 but not below 1: 1.05 would become 1.0.
    EXPECT_NEAR(filter().recalibrate_threshold(), std::max(1.0f, threshold - 0.1f), 1e-6);
}

TEST_F(Gyro, MouseMotionAndWheelAreLatchedByThePoll) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 3;
    motion.motion.yrel = -2;
    handle_event(motion);
    handle_event(motion);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    handle_event(wheel);
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    handle_event(wheel);
    handle_event(wheel);
    EXPECT_EQ(get_mouse_wheel_total(), -2);
    poll_inputs();
    // Two events of (3, -2) add up; the x total lands in pitch and the y total in yaw.
    EXPECT_EQ(get_frame_mouse_delta().pitch, 6.0f);
    EXPECT_EQ(get_frame_mouse_delta().yaw, -4.0f);
    poll_inputs();
    EXPECT_EQ(get_frame_mouse_delta().pitch, 0.0f);
    input_test::host().capturing = true; // a menu takes the mouse: no aim
    handle_event(motion);
    poll_inputs();
    EXPECT_EQ(get_frame_mouse_delta().pitch, 0.0f);
}

} // namespace
