-- The cluster's shared table: one row per answered call, written by the copy that answered it.
CREATE DATABASE IF NOT EXISTS hbcluster;
CREATE TABLE IF NOT EXISTS hbcluster.calls (
  id BIGINT AUTO_INCREMENT PRIMARY KEY,
  copy VARCHAR(64) NOT NULL,
  line INT NOT NULL,
  caller VARCHAR(255) NOT NULL,
  answered TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3)
);
