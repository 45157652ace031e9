#include "server/landing_page_style.h"

namespace vigilon::server {

// Two rule sets for the same selectors: the second repeats the first with animations
// added and, coming later, wins wherever the two differ.
const std::string_view kDefaultLandingPageStyle = R"css(
/* Base settings */
body {
	font-family: Arial, sans-serif;
	font-size: 18px;
	line-height: 1.8;
	color: #fff;
	background: linear-gradient(45deg, #6e7dff, #00b5e2);
	margin: 0;
	padding: 0;
	text-align: center;
	display: flex;
	flex-direction: column;
	justify-content: center;
	align-items: center;
	min-height: 100vh;
	transition: all 0.3s ease-in-out;
}

/* Heading styles */
h1 {
	font-size: 4.5em;
	font-weight: bold;
	margin: 20px 0;
	color: #fff;
	text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
	animation: fadeInDown 1s ease-in-out;
}

h2 {
	font-size: 2.8em;
	font-weight: 500;
	color: #f0f0f0;
	text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
	animation: fadeInUp 1s ease-in-out;
}

/* List styles */
ul {
	list-style-type: none;
	padding: 0;
	margin: 50px 0;
	display: flex;
	flex-direction: column;
	align-items: center;
	/* as wide as the page, so that the items' 80% is of the page, not of their text */
	width: 100%;
}

ul li {
	width: 80%;
	max-width: 600px;
	background: rgba(255, 255, 255, 0.15);
	border-radius: 20px;
	margin: 15px 0;
	padding: 25px;
	font-size: 1.6em;
	backdrop-filter: blur(10px);
	cursor: pointer;
	transition: all 0.3s ease-in-out;
}

ul li:hover {
	transform: translateY(-5px) scale(1.05);
	box-shadow: 0 10px 25px rgba(0, 0, 0, 0.3);
}

/* Link styles */
a {
	color: #fff;
	text-decoration: none;
	font-weight: bold;
	font-size: 1.5em;
	padding: 12px 25px;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.15);
	display: inline-block;
	white-space: nowrap;
	transition: all 0.3s ease-in-out;
}

a:hover {
	background: rgba(255, 255, 255, 0.25);
	transform: scale(1.1);
}

/* Paragraph styles */
p {
	font-size: 1.5em;
	color: #e0e0e0;
	max-width: 800px;
	margin-top: 20px;
	text-align: center;
}

p.version {
	font-size: 1.3em;
	color: #f0f0f0;
	margin-top: 50px;
}

/* Button styles */
button {
	font-size: 1.4em;
	padding: 12px 30px;
	border: none;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.2);
	color: #fff;
	cursor: pointer;
	transition: all 0.3s ease-in-out;
}

button:hover {
	transform: scale(1.1);
}

/* Responsive adjustments */
@media (max-width: 768px) {
	h1 {
		font-size: 3.5em;
		/* the name on one line down to phone widths; broken only where even that fails */
		font-size: min(3.5em, 9vw);
		overflow-wrap: anywhere;
	}

	h2 {
		font-size: 2.2em;
	}

	ul li {
		width: 90%;
		font-size: 1.4em;
		box-sizing: border-box;
		padding: 20px 10px;
	}
	a {
		font-size: 1.3em;
		padding: 10px 16px;
	}
}

/* Animation effects */
@keyframes fadeInDown {
	from {
		opacity: 0;
		transform: translateY(-20px);
	}
	to {
		opacity: 1;
		transform: translateY(0);
	}
}

@keyframes fadeInUp {
	from {
		opacity: 0;
		transform: translateY(20px);
	}
	to {
		opacity: 1;
		transform: translateY(0);
	}
}

/* Base settings */
body {
	font-family: Arial, sans-serif;
	font-size: 18px;
	line-height: 1.8;
	color: #fff;
	background: linear-gradient(45deg, #6e7dff, #00b5e2);
	margin: 0;
	padding: 0;
	text-align: center;
	display: flex;
	flex-direction: column;
	justify-content: center;
	align-items: center;
	min-height: 100vh;
	transition: all 0.3s ease-in-out;
	animation: gradientShift 8s ease-in-out infinite alternate;
}

/* Heading styles */
h1 {
	font-size: 4.5em;
	font-weight: bold;
	margin: 20px 0;
	color: #fff;
	text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
	animation: bounce 3s ease-in-out infinite;
}

h2 {
	font-size: 2.8em;
	font-weight: 500;
	color: #f0f0f0;
	text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
	animation: fadeInUp 2s ease-in-out infinite alternate;
}

/* List styles */
ul {
	list-style-type: none;
	padding: 0;
	margin: 50px 0;
	display: flex;
	flex-direction: column;
	align-items: center;
	/* as wide as the page, so that the items' 80% is of the page, not of their text */
	width: 100%;
}

ul li {
	width: 80%;
	max-width: 600px;
	background: rgba(255, 255, 255, 0.15);
	border-radius: 20px;
	margin: 15px 0;
	padding: 25px;
	font-size: 1.6em;
	backdrop-filter: blur(10px);
	cursor: pointer;
	transition: all 0.3s ease-in-out;
	animation: float 5s ease-in-out infinite alternate;
}

ul li:hover {
	transform: translateY(-5px) scale(1.05);
	box-shadow: 0 10px 25px rgba(0, 0, 0, 0.3);
}

/* Link styles */
a {
	color: #fff;
	text-decoration: none;
	font-weight: bold;
	font-size: 1.5em;
	padding: 12px 25px;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.15);
	display: inline-block;
	white-space: nowrap;
	transition: all 0.3s ease-in-out;
	animation: pulse 3s ease-in-out infinite;
}

a:hover {
	background: rgba(255, 255, 255, 0.25);
	transform: scale(1.1);
}

/* Paragraph styles */
p {
	font-size: 1.5em;
	color: #e0e0e0;
	max-width: 800px;
	margin-top: 20px;
	text-align: center;
}

p.version {
	font-size: 1.3em;
	color: #f0f0f0;
	margin-top: 50px;
}

/* Button styles */
button {
	font-size: 1.4em;
	padding: 12px 30px;
	border: none;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.2);
	color: #fff;
	cursor: pointer;
	transition: all 0.3s ease-in-out;
	animation: pulse 4s ease-in-out infinite;
}

button:hover {
	transform: scale(1.1);
}

/* Responsive adjustments */
@media (max-width: 768px) {
	h1 {
		font-size: 3.5em;
		/* the name on one line down to phone widths; broken only where even that fails */
		font-size: min(3.5em, 9vw);
		overflow-wrap: anywhere;
	}

	h2 {
		font-size: 2.2em;
	}

	ul li {
		width: 90%;
		font-size: 1.4em;
		box-sizing: border-box;
		padding: 20px 10px;
	}
	a {
		font-size: 1.3em;
		padding: 10px 16px;
	}
}

/* Animation effects */
@keyframes gradientShift {
	0% {
		background: linear-gradient(45deg, #6e7dff, #00b5e2);
	}
	100% {
		background: linear-gradient(45deg, #00b5e2, #6e7dff);
	}
}

@keyframes bounce {
	0%, 100% {
		transform: translateY(0);
	}
	50% {
		transform: translateY(-10px);
	}
}

@keyframes fadeInUp {
	0% {
		opacity: 0.7;
		transform: translateY(10px);
	}
	50% {
		opacity: 1;
		transform: translateY(0);
	}
	100% {
		opacity: 0.7;
		transform: translateY(10px);
	}
}

@keyframes float {
	0%, 100% {
		transform: translateY(0);
	}
	50% {
		transform: translateY(-10px);
	}
}

@keyframes pulse {
	0%, 100% {
		transform: scale(1);
	}
	50% {
		transform: scale(1.05);
	}
}
)css";

}  // namespace vigilon::server
